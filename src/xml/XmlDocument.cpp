/*
 * Parses the text into a flat array of elements indexed by int and keeps the text itself, so every
 * read and edit works on offsets into it. Element 0 is the document node: it holds no tag, its
 * first child is the first top-level element, and 0 means "none" in every parent, child and
 * sibling link and in the position fields. Navigation moves a current element (m_iPos) and a
 * current child (m_iPosChild) along these links. Edits splice text through Replace, which shifts
 * the stored offsets, so the array stays right without parsing again.
 */
#include "xml/XmlDocument.h"

#include <climits>

#include "common/StringFormat.h"

namespace qv
{
namespace
{
// Line end written by every insertion; SkipLineEnd accepts either this pair or a lone "\n" when
// looking for an existing one.
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t npos = std::string::npos;

bool IsSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

bool IsQuote(char ch)
{
    return ch == '"' || ch == '\'';
}

// White space, the special characters and quotes end a name token.
bool EndsName(char ch)
{
    return IsSpace(ch) || IsQuote(ch) || std::string_view("<>=\\/?!").find(ch) != npos;
}

// A name that can be written without breaking the markup around it.
bool IsValidName(std::string_view strName)
{
    if (strName.empty())
        return false;
    for (char ch : strName)
    {
        // Also refuses '&' and control characters, so a name written into a tag cannot start an
        // entity or break the line.
        if (EndsName(ch) || ch == '&' || static_cast<unsigned char>(ch) < 0x20)
            return false;
    }
    return true;
}

// Offset of the first name-ending character at or after nPos, capped at nLimit; returns nPos
// itself when the character there already ends a name.
std::size_t NameEnd(const std::string& str, std::size_t nPos, std::size_t nLimit)
{
    while (nPos < nLimit && !EndsName(str[nPos]))
        ++nPos;
    return nPos;
}

std::size_t SkipSpace(const std::string& str, std::size_t nPos, std::size_t nLimit)
{
    while (nPos < nLimit && IsSpace(str[nPos]))
        ++nPos;
    return nPos;
}

// For markup that is not an element ("<?...?>", "<!--...-->", "<![...]]>", "<!...>") starting
// at nPos: the offset just past it, npos when its closer is missing, or nPos itself when the text
// at nPos is not such markup.
std::size_t SkipNonElement(const std::string& str, std::size_t nPos)
{
    // The "<!-" and "<![" tests come before the plain "<!" one, so comments and CDATA get their
    // own closers and only other declarations end at the first '>'.
    if (str.compare(nPos, 2, "<?") == 0)
    {
        const std::size_t nEnd = str.find("?>", nPos + 2);
        return nEnd == npos ? npos : nEnd + 2;
    }
    if (str.compare(nPos, 3, "<!-") == 0)
    {
        // Searching after the full "<!--" keeps the opener's own dashes from closing it: "<!---->"
        // ends at offset 7, not 4.
        const std::size_t nFrom = str.compare(nPos, 4, "<!--") == 0 ? nPos + 4 : nPos + 3;
        const std::size_t nEnd = str.find("-->", nFrom);
        return nEnd == npos ? npos : nEnd + 3;
    }
    if (str.compare(nPos, 3, "<![") == 0)
    {
        const std::size_t nEnd = str.find("]]>", nPos + 3);
        return nEnd == npos ? npos : nEnd + 3;
    }
    if (str.compare(nPos, 2, "<!") == 0)
    {
        const std::size_t nEnd = str.find('>', nPos + 2);
        return nEnd == npos ? npos : nEnd + 1;
    }
    return nPos;
}

// Skips one CRLF or one LF; callers compare the result with nPos to learn whether a line end
// followed.
std::size_t SkipLineEnd(const std::string& str, std::size_t nPos)
{
    if (str.compare(nPos, 2, kLineEnd) == 0)
        return nPos + 2;
    if (nPos < str.size() && str[nPos] == '\n')
        return nPos + 1;
    return nPos;
}

// An empty name matches every tag, so FindElem() and FindChildElem() take the next element of any
// name.
bool NameMatches(const std::string& strTag, std::string_view strName)
{
    return strName.empty() || strTag == strName;
}
} // namespace

CXmlDocument::CXmlDocument()
{
    // Element 0 is the document node.
    m_arrElems.resize(1);
}

// Elements parsed before an error stay in m_arrElems; the result is also kept in m_bWellFormed.
bool CXmlDocument::SetDoc(std::string_view strText)
{
    m_strDoc.assign(strText);
    m_arrElems.assign(1, SElement{});
    ResetPos();
    m_strError.clear();
    m_nErrorOffset = 0;
    m_bWellFormed = Parse();
    return m_bWellFormed;
}

void CXmlDocument::ResetPos()
{
    m_iPos = 0;
    m_iPosChild = 0;
    m_nDepth = 0;
}

// Returns false so that each failure site can return this call directly.
bool CXmlDocument::ParseFailed(std::string strError, std::size_t nOffset)
{
    m_strError = std::move(strError);
    m_nErrorOffset = nOffset;
    return false;
}

// Iterative, with an explicit stack of the open elements, so that deep nesting cannot exhaust
// the call stack; the depth limit bounds the stack itself.
bool CXmlDocument::Parse()
{
    const std::string& doc = m_strDoc;
    const std::size_t nSize = doc.size();
    if (nSize > kMaxDocumentSize)
        return ParseFailed(Format("Document exceeds %zu bytes", kMaxDocumentSize),
                           kMaxDocumentSize);

    // arrLastChild always has one entry more than arrOpen, its bottom entry belonging to node 0;
    // both are pushed and popped together, and an entry of 0 means that level has no child yet.
    std::vector<int> arrOpen;      // open elements, innermost last
    std::vector<int> arrLastChild; // last child so far of the document and of each open element
    arrLastChild.push_back(0);
    bool bRootFound = false;
    std::size_t nPos = 0;
    for (;;)
    {
        const std::size_t nTag = doc.find('<', nPos);
        // Text outside tags is skipped by this search. Several top-level elements are accepted
        // here and linked as siblings under node 0.
        if (nTag == npos)
        {
            if (!arrOpen.empty())
                return ParseFailed(
                    Format("End tag of %s element not found", TagName(arrOpen.back()).c_str()),
                    nSize);
            if (!bRootFound)
                return ParseFailed("Element tag not found", nSize);
            return true;
        }
        // A '<' as the last character.
        if (nTag + 1 >= nSize)
            return ParseFailed("Abrupt end within tag", nTag);

        const char chNext = doc[nTag + 1];
        // Processing instructions, comments, CDATA and declarations create no element; Data reads
        // CDATA later from the text.
        if (chNext == '?' || chNext == '!')
        {
            const std::size_t nAfter = SkipNonElement(doc, nTag);
            if (nAfter == npos)
                return ParseFailed("End of tag not found", nTag);
            nPos = nAfter;
            continue;
        }

        if (chNext == '/')
        {
            // The name ends at the first name-ending character, so "</a >" gives "a" and SkipSpace
            // then reaches the '>'.
            const std::size_t nNameEnd = NameEnd(doc, nTag + 2, nSize);
            const std::string strName = doc.substr(nTag + 2, nNameEnd - nTag - 2);
            if (arrOpen.empty())
                return ParseFailed(Format("End tag %s without start tag", strName.c_str()), nTag);
            const int iElem = arrOpen.back();
            const std::string strExpected = TagName(iElem);
            // Example "<a><b></a>": arrOpen holds a and b, the name "a" is not "b" but is open
            // further out, so the message says b's end tag is missing; a name not open at all
            // gives the second message.
            if (strName != strExpected)
            {
                // The end tag of an enclosing element: this element's own end tag is missing.
                for (int iOpen : arrOpen)
                {
                    if (TagName(iOpen) == strName)
                        return ParseFailed(
                            Format("Expecting end tag of element %s", strExpected.c_str()), nTag);
                }
                return ParseFailed(Format("End tag does not correspond to %s", strExpected.c_str()),
                                   nTag);
            }
            const std::size_t nClose = SkipSpace(doc, nNameEnd, nSize);
            if (nClose >= nSize || doc[nClose] != '>')
                return ParseFailed(
                    Format("End tag not completed for element %s", strExpected.c_str()), nTag);
            // Tag offsets point at the '<' and the '>' of each tag, the same convention as nStartL
            // and nStartR.
            SElement& elem = m_arrElems[iElem];
            elem.nEndL = static_cast<int>(nTag);
            elem.nEndR = static_cast<int>(nClose);
            elem.bComplete = true;
            arrOpen.pop_back();
            arrLastChild.pop_back();
            nPos = nClose + 1;
            continue;
        }

        // A start tag.
        if (IsQuote(chNext))
            return ParseFailed("Tag starts with quote", nTag);
        const std::size_t nNameEnd = NameEnd(doc, nTag + 1, nSize);
        if (nNameEnd == nTag + 1)
            return ParseFailed("Tag name not found", nTag);
        std::size_t nEnd = nNameEnd;
        // Finds the '>' ending the start tag; quoted values are jumped over whole, so a '>' or '<'
        // inside quotes does not end it, while a bare '<' or the end of the text is an error.
        for (;;)
        {
            if (nEnd >= nSize || doc[nEnd] == '<')
                return ParseFailed("Abrupt end within tag", nTag);
            const char ch = doc[nEnd];
            if (ch == '>')
                break;
            if (IsQuote(ch))
            {
                const std::size_t nQuote = doc.find(ch, nEnd + 1);
                if (nQuote == npos)
                    return ParseFailed("Abrupt end within tag", nTag);
                nEnd = nQuote + 1;
                continue;
            }
            ++nEnd;
        }
        // The tag is self-closing when its last non-space character before '>' is '/'. For "<a/>"
        // nLast is the '/' at nNameEnd; for "<br />" it steps back over the space to the '/'.
        std::size_t nLast = nEnd - 1;
        while (nLast > nNameEnd && IsSpace(doc[nLast]))
            --nLast;
        const bool bEmpty = doc[nLast] == '/' && nLast >= nNameEnd;

        // The depth counts the new element; both limits are tested before anything is added.
        if (arrOpen.size() + 1 > static_cast<std::size_t>(kMaxDepth))
            return ParseFailed(Format("Elements nested deeper than %d levels", kMaxDepth), nTag);
        if (m_arrElems.size() > kMaxElements)
            return ParseFailed(Format("Document exceeds %zu elements", kMaxElements), nTag);

        const int iNew = static_cast<int>(m_arrElems.size());
        SElement elem;
        elem.nStartL = static_cast<int>(nTag);
        elem.nStartR = static_cast<int>(nEnd);
        elem.iParent = arrOpen.empty() ? 0 : arrOpen.back();
        if (bEmpty)
        {
            elem.nEndL = elem.nStartL;
            elem.nEndR = elem.nStartR;
        }
        else
        {
            // Until its end tag is found, an open element's end offsets point at the end of the
            // text. A self-closing element gets end offsets equal to its start offsets, the mark
            // IsEmptyElement tests.
            elem.nEndL = elem.nEndR = static_cast<int>(nSize);
            elem.bComplete = false;
        }
        m_arrElems.push_back(elem);
        // Links the new element after the last child seen at this level, or as the parent's first
        // child when there is none.
        int& iLast = arrLastChild.back();
        if (iLast != 0)
            m_arrElems[iLast].iNextSibling = iNew;
        else
            m_arrElems[elem.iParent].iFirstChild = iNew;
        iLast = iNew;
        bRootFound = true;
        // Only elements with an end tag to come open a new level for children.
        if (!bEmpty)
        {
            arrOpen.push_back(iNew);
            arrLastChild.push_back(0);
        }
        nPos = nEnd + 1;
    }
}

// True only for a self-closing tag; "<a></a>" has a separate end tag and is not empty in this
// sense.
bool CXmlDocument::IsEmptyElement(int i) const
{
    const SElement& elem = m_arrElems[i];
    return elem.bComplete && elem.nEndL == elem.nStartL;
}

// Read from the text after '<', so it stays right after edits as long as Replace shifted the
// offsets.
std::string CXmlDocument::TagName(int i) const
{
    if (i <= 0)
        return {};
    const std::size_t nStart = static_cast<std::size_t>(m_arrElems[i].nStartL) + 1;
    return m_strDoc.substr(nStart, NameEnd(m_strDoc, nStart, m_strDoc.size()) - nStart);
}

// Searches the siblings after the current element, or from the first top-level element when there
// is none; calling it again moves on to the next match. A failed search leaves the position
// unchanged.
bool CXmlDocument::FindElem(std::string_view strName)
{
    int i = m_iPos != 0 ? m_arrElems[m_iPos].iNextSibling : m_arrElems[0].iFirstChild;
    for (; i != 0; i = m_arrElems[i].iNextSibling)
    {
        if (NameMatches(TagName(i), strName))
        {
            m_iPos = i;
            m_iPosChild = 0;
            return true;
        }
    }
    return false;
}

// With no current element it first moves to the first top-level element; then it searches the
// current element's children after the current child.
bool CXmlDocument::FindChildElem(std::string_view strName)
{
    if (m_iPos == 0 && !FindElem())
        return false;
    int i =
        m_iPosChild != 0 ? m_arrElems[m_iPosChild].iNextSibling : m_arrElems[m_iPos].iFirstChild;
    for (; i != 0; i = m_arrElems[i].iNextSibling)
    {
        if (NameMatches(TagName(i), strName))
        {
            m_iPosChild = i;
            return true;
        }
    }
    return false;
}

// Without a current child it takes the first child of any name. The entered child becomes the
// current element, so a following FindElem continues with its next sibling.
bool CXmlDocument::IntoElem()
{
    if (m_iPosChild == 0 && !FindChildElem())
        return false;
    m_iPos = m_iPosChild;
    m_iPosChild = 0;
    ++m_nDepth;
    return true;
}

// Refuses at top level. The element left becomes the current child, so FindChildElem resumes after
// it.
bool CXmlDocument::OutOfElem()
{
    if (m_iPos == 0 || m_arrElems[m_iPos].iParent == 0)
        return false;
    m_iPosChild = m_iPos;
    m_iPos = m_arrElems[m_iPos].iParent;
    --m_nDepth;
    return true;
}

// Quotes are escaped only in attribute values, which SetAttrib writes between double quotes; '<',
// '&' and '>' are always escaped.
std::string CXmlDocument::Escape(std::string_view strText, bool bAttrib)
{
    std::string str;
    str.reserve(strText.size());
    for (char ch : strText)
    {
        switch (ch)
        {
        case '<':
            str += "&lt;";
            break;
        case '&':
            str += "&amp;";
            break;
        case '>':
            str += "&gt;";
            break;
        case '\'':
            str += bAttrib ? "&apos;" : "'";
            break;
        case '"':
            str += bAttrib ? "&quot;" : "\"";
            break;
        default:
            str += ch;
        }
    }
    return str;
}

// Only these five named entities are decoded; numeric references and any other '&' are copied as
// they stand. Scanning resumes after each entity, so "&amp;lt;" gives "&lt;", not "<".
std::string CXmlDocument::Unescape(std::string_view strText)
{
    static constexpr struct
    {
        std::string_view strEntity;
        char ch;
    } kEntities[] = {
        {"&lt;", '<'}, {"&amp;", '&'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
    std::string str;
    str.reserve(strText.size());
    for (std::size_t i = 0; i < strText.size(); ++i)
    {
        if (strText[i] == '&')
        {
            bool bReplaced = false;
            for (const auto& entity : kEntities)
            {
                if (strText.substr(i, entity.strEntity.size()) == entity.strEntity)
                {
                    str += entity.ch;
                    // One less because the loop's ++i adds the last step.
                    i += entity.strEntity.size() - 1;
                    bReplaced = true;
                    break;
                }
            }
            if (bReplaced)
                continue;
        }
        str += strText[i];
    }
    return str;
}

// Leading space, an optional sign, then digits up to the first non-digit; no digits gives 0. The
// value is held at INT_MAX + 1 while accumulating, so "-2147483648" gives INT_MIN and
// "99999999999" gives INT_MAX without overflow.
int CXmlDocument::ToInt(std::string_view strText)
{
    std::size_t i = 0;
    while (i < strText.size() && (IsSpace(strText[i]) || strText[i] == '\v' || strText[i] == '\f'))
        ++i;
    bool bNegative = false;
    if (i < strText.size() && (strText[i] == '-' || strText[i] == '+'))
        bNegative = strText[i++] == '-';
    long long nValue = 0;
    for (; i < strText.size() && strText[i] >= '0' && strText[i] <= '9'; ++i)
    {
        nValue = nValue * 10 + (strText[i] - '0');
        if (nValue > static_cast<long long>(INT_MAX) + 1)
            nValue = static_cast<long long>(INT_MAX) + 1;
    }
    if (bNegative)
        return static_cast<int>(-nValue);
    return nValue > INT_MAX ? INT_MAX : static_cast<int>(nValue);
}

std::string CXmlDocument::Data(int i) const
{
    // Node 0, self-closing elements, unclosed elements and elements with child elements all give
    // "".
    if (i <= 0 || IsEmptyElement(i))
        return {};
    const SElement& elem = m_arrElems[i];
    if (!elem.bComplete || elem.iFirstChild != 0)
        return {};
    // Text between the tags: character data is unescaped, CDATA taken literally, and comments
    // and processing instructions left out.
    std::string str;
    std::size_t nPos = static_cast<std::size_t>(elem.nStartR) + 1;
    const std::size_t nEnd = static_cast<std::size_t>(elem.nEndL);
    while (nPos < nEnd)
    {
        std::size_t nTag = m_strDoc.find('<', nPos);
        // Reading stops at the element's own end tag.
        if (nTag == npos || nTag > nEnd)
            nTag = nEnd;
        str += Unescape(std::string_view(m_strDoc).substr(nPos, nTag - nPos));
        if (nTag >= nEnd)
            break;
        if (m_strDoc.compare(nTag, 9, "<![CDATA[") == 0)
        {
            const std::size_t nClose = m_strDoc.find("]]>", nTag + 9);
            // An unterminated CDATA section ends reading; what was read so far is returned.
            if (nClose == npos || nClose + 3 > nEnd)
                break;
            str.append(m_strDoc, nTag + 9, nClose - nTag - 9);
            nPos = nClose + 3;
            continue;
        }
        const std::size_t nAfter = SkipNonElement(m_strDoc, nTag);
        // A '<' that starts no markup, or markup without its closer, ends reading.
        if (nAfter == npos || nAfter == nTag || nAfter > nEnd)
            break;
        nPos = nAfter;
    }
    return str;
}

// Walks the start tag from after its name to its '>'. The first attribute of that name wins; the
// range returned includes the value's quotes, while an unquoted value runs to the next name-ending
// character. For "<a x='1' y=2>" and "y" it covers "2".
bool CXmlDocument::FindAttribValue(int i, std::string_view strName, std::size_t& nValueStart,
                                   std::size_t& nValueEnd) const
{
    if (i <= 0)
        return false;
    const SElement& elem = m_arrElems[i];
    const std::size_t nLimit = static_cast<std::size_t>(elem.nStartR);
    std::size_t nPos = NameEnd(m_strDoc, static_cast<std::size_t>(elem.nStartL) + 1, nLimit);
    while (nPos < nLimit)
    {
        nPos = SkipSpace(m_strDoc, nPos, nLimit);
        if (nPos >= nLimit)
            break;
        const char ch = m_strDoc[nPos];
        if (IsQuote(ch))
        {
            // A stray value without a name.
            const std::size_t nQuote = m_strDoc.find(ch, nPos + 1);
            nPos = nQuote == npos || nQuote >= nLimit ? nLimit : nQuote + 1;
            continue;
        }
        // Characters such as '/' or '?' between attributes are stepped over one at a time.
        if (EndsName(ch))
        {
            ++nPos;
            continue;
        }
        const std::size_t nNameEnd = NameEnd(m_strDoc, nPos, nLimit);
        const bool bMatch = std::string_view(m_strDoc).substr(nPos, nNameEnd - nPos) == strName;
        nPos = SkipSpace(m_strDoc, nNameEnd, nLimit);
        // A name without '=' is a bare attribute with no value; the scan goes on from the next
        // non-space.
        if (nPos >= nLimit || m_strDoc[nPos] != '=')
            continue;
        nPos = SkipSpace(m_strDoc, nPos + 1, nLimit);
        std::size_t nStart = nPos;
        std::size_t nEnd;
        if (nPos < nLimit && IsQuote(m_strDoc[nPos]))
        {
            const std::size_t nQuote = m_strDoc.find(m_strDoc[nPos], nPos + 1);
            // An unterminated quote lets the value run to the tag's end.
            nEnd = nQuote == npos || nQuote >= nLimit ? nLimit : nQuote + 1;
        }
        else
        {
            nEnd = NameEnd(m_strDoc, nPos, nLimit);
        }
        if (bMatch)
        {
            nValueStart = nStart;
            nValueEnd = nEnd;
            return true;
        }
        nPos = nEnd;
    }
    return false;
}

std::string CXmlDocument::Attrib(int i, std::string_view strName) const
{
    std::size_t nStart = 0;
    std::size_t nEnd = 0;
    // An empty name is refused; a missing attribute and an empty value both give "".
    if (strName.empty() || !FindAttribValue(i, strName, nStart, nEnd))
        return {};
    std::string_view strValue = std::string_view(m_strDoc).substr(nStart, nEnd - nStart);
    if (!strValue.empty() && IsQuote(strValue.front()))
    {
        strValue.remove_prefix(1);
        // Only a closing quote equal to the opening one is dropped.
        if (!strValue.empty() && strValue.back() == m_strDoc[nStart])
            strValue.remove_suffix(1);
    }
    return Unescape(strValue);
}

bool CXmlDocument::Replace(std::size_t nPos, std::size_t nOld, const std::string& strNew)
{
    // Fails without changing anything when the result would exceed kMaxDocumentSize.
    if (m_strDoc.size() - nOld + strNew.size() > kMaxDocumentSize)
        return false;
    m_strDoc.replace(nPos, nOld, strNew);
    // Every offset at or after the end of the replaced range moves by the change in length:
    // replacing 3 characters at 10 with 5 adds 2 to offsets from 13 on. An insertion (nOld 0) at
    // an element's '<' or '>' therefore moves that offset too.
    const int nDelta = static_cast<int>(strNew.size()) - static_cast<int>(nOld);
    const int nFrom = static_cast<int>(nPos + nOld);
    for (std::size_t i = 1; i < m_arrElems.size(); ++i)
    {
        SElement& elem = m_arrElems[i];
        for (int* pOffset : {&elem.nStartL, &elem.nStartR, &elem.nEndL, &elem.nEndR})
        {
            if (*pOffset >= nFrom)
                *pOffset += nDelta;
        }
    }
    return true;
}

int CXmlDocument::LastChild(int iParent) const
{
    // Gives 0 when iParent has no child.
    int i = m_arrElems[iParent].iFirstChild;
    while (i != 0 && m_arrElems[i].iNextSibling != 0)
        i = m_arrElems[i].iNextSibling;
    return i;
}

// Where a new element goes after iElem: past its end tag and that line's end. When no line end
// follows, the new element is put on a line of its own.
bool CXmlDocument::InsertAfter(int iElem, std::size_t& nPos, std::string& strPrefix) const
{
    // An element still open has end offsets pointing at the end of the text, so no place after it
    // is known.
    if (!m_arrElems[iElem].bComplete)
        return false;
    const std::size_t nAfter = static_cast<std::size_t>(m_arrElems[iElem].nEndR) + 1;
    nPos = SkipLineEnd(m_strDoc, nAfter);
    // When "\r\n" follows the end tag, the new element goes after it with no prefix; otherwise it
    // goes right after '>' with a line end first.
    strPrefix = nPos == nAfter ? std::string(kLineEnd) : std::string();
    return true;
}

bool CXmlDocument::AddElement(std::string_view strName, std::string_view strData, bool bChild)
{
    // The new text is "<n/>" without data, otherwise "<n>escaped data</n>", and always ends with a
    // line end.
    if (!IsValidName(strName) || m_arrElems.size() > kMaxElements)
        return false;
    const std::string strTagName(strName);
    const std::string strStartTag =
        strData.empty() ? "<" + strTagName + "/>" : "<" + strTagName + ">";
    const std::string strContent = strData.empty() ? std::string() : Escape(strData, false);
    const std::string strEndTag = strData.empty() ? std::string() : "</" + strTagName + ">";
    const std::string strElem = strStartTag + strContent + strEndTag + std::string(kLineEnd);

    SElement elem;
    std::size_t nPos = 0;
    std::string strPrefix;
    int iPrev = 0; // previous sibling, 0 when the new element is a first child
    bool bInserted = false;
    if (!bChild)
    {
        // With no current element only a root can be added, appended after a line end when the
        // text does not already end with one.
        if (m_iPos == 0)
        {
            if (m_arrElems[0].iFirstChild != 0)
                return false; // a second root element
            nPos = m_strDoc.size();
            if (!m_strDoc.empty() && m_strDoc.back() != '\n')
                strPrefix = kLineEnd;
        }
        else
        {
            // A current element at top level is refused, which keeps a single root.
            if (m_arrElems[m_iPos].iParent == 0 || !InsertAfter(m_iPos, nPos, strPrefix))
                return false;
            iPrev = m_iPos;
        }
        elem.iParent = m_iPos == 0 ? 0 : m_arrElems[m_iPos].iParent;
    }
    else
    {
        // A child needs a current element that has its end tag.
        if (m_iPos == 0 || !m_arrElems[m_iPos].bComplete)
            return false;
        elem.iParent = m_iPos;
        iPrev = LastChild(m_iPos);
        if (IsEmptyElement(m_iPos))
        {
            // Open the empty parent: its "/>" becomes ">" and a line end, the new child follows,
            // then the parent's end tag, which keeps the line end the empty tag had. Every slash
            // and space before the ">" goes, or "<P//>" would still read as empty.
            SElement& parent = m_arrElems[m_iPos];
            std::size_t nSlash = static_cast<std::size_t>(parent.nStartR);
            // Backs up over slashes and spaces but stops after the tag name. For "<P />" at 0:
            // nStartR is 4 and nSlash ends at 2, so " />" (nOld 3) is replaced.
            while (nSlash > static_cast<std::size_t>(parent.nStartL) + 1 &&
                   (IsSpace(m_strDoc[nSlash - 1]) || m_strDoc[nSlash - 1] == '/'))
                --nSlash;
            const std::string strParentEnd = "</" + TagName(m_iPos) + ">";
            const std::size_t nAfterTag = static_cast<std::size_t>(parent.nStartR) + 1;
            const bool bLineEndFollows = SkipLineEnd(m_strDoc, nAfterTag) != nAfterTag;
            const std::string strNew = ">" + std::string(kLineEnd) + strElem + strParentEnd +
                                       (bLineEndFollows ? "" : std::string(kLineEnd));
            const std::size_t nOld = nAfterTag - nSlash;
            if (!Replace(nSlash, nOld, strNew))
                return false;
            // The parent's tag now ends at nSlash. Example: nSlash 2, a child "<c/>\r\n" of 6
            // characters: nPos is 5, "</P>" starts at 11 and ends at 14.
            SElement& opened = m_arrElems[m_iPos];
            opened.nStartR = static_cast<int>(nSlash);
            nPos = nSlash + 1 + kLineEnd.size();
            opened.nEndL = static_cast<int>(nPos + strElem.size());
            opened.nEndR = opened.nEndL + static_cast<int>(strParentEnd.size()) - 1;
            bInserted = true;
        }
        else if (iPrev != 0)
        {
            if (!InsertAfter(iPrev, nPos, strPrefix))
                return false;
        }
        else
        {
            // First child of a parent with an end tag: right after its start tag and that tag's
            // line end, or after a new line end when none follows.
            const std::size_t nAfterTag = static_cast<std::size_t>(m_arrElems[m_iPos].nStartR) + 1;
            nPos = SkipLineEnd(m_strDoc, nAfterTag);
            if (nPos == nAfterTag)
                strPrefix = kLineEnd;
        }
    }

    // A failed Replace adds nothing and leaves the document unchanged.
    if (!bInserted && !Replace(nPos, 0, strPrefix + strElem))
        return false;

    // Example "<c>5</c>" inserted with no prefix at 20: nStartR is 22, nEndL is 24 and nEndR is
    // 27.
    elem.nStartL = static_cast<int>(nPos + strPrefix.size());
    elem.nStartR = elem.nStartL + static_cast<int>(strStartTag.size()) - 1;
    if (strData.empty())
    {
        elem.nEndL = elem.nStartL;
        elem.nEndR = elem.nStartR;
    }
    else
    {
        elem.nEndL = elem.nStartR + 1 + static_cast<int>(strContent.size());
        elem.nEndR = elem.nEndL + static_cast<int>(strEndTag.size()) - 1;
    }
    const int iNew = static_cast<int>(m_arrElems.size());
    // Splicing after iPrev, before its former next sibling, keeps the links in text order.
    if (iPrev != 0)
    {
        elem.iNextSibling = m_arrElems[iPrev].iNextSibling;
        m_arrElems[iPrev].iNextSibling = iNew;
    }
    else
    {
        m_arrElems[elem.iParent].iFirstChild = iNew;
    }
    m_arrElems.push_back(elem);
    // A new child becomes the current child; a new sibling becomes the current element.
    if (bChild)
    {
        m_iPosChild = iNew;
    }
    else
    {
        m_iPos = iNew;
        m_iPosChild = 0;
    }
    return true;
}

bool CXmlDocument::AddElem(std::string_view strName, std::string_view strData)
{
    return AddElement(strName, strData, false);
}

bool CXmlDocument::AddElem(std::string_view strName, int nData)
{
    // The number is written in decimal and added as data.
    return AddElement(strName, Format("%d", nData), false);
}

bool CXmlDocument::AddChildElem(std::string_view strName, std::string_view strData)
{
    return AddElement(strName, strData, true);
}

bool CXmlDocument::AddChildElem(std::string_view strName, int nData)
{
    return AddElement(strName, Format("%d", nData), true);
}

bool CXmlDocument::SetAttrib(std::string_view strName, std::string_view strValue)
{
    // An existing value is replaced, quotes included, by a double-quoted escaped one; otherwise
    // the attribute is inserted before '>' or before the '/' of a self-closing tag. Example:
    // "<a/>" becomes `<a name="v"/>`.
    if (m_iPos == 0 || !IsValidName(strName))
        return false;
    const std::string strQuoted = "\"" + Escape(strValue, true) + "\"";
    std::size_t nStart = 0;
    std::size_t nEnd = 0;
    if (FindAttribValue(m_iPos, strName, nStart, nEnd))
        return Replace(nStart, nEnd - nStart, strQuoted);
    // Before ">" or "/>" of the start tag.
    const SElement& elem = m_arrElems[m_iPos];
    std::size_t nPos = static_cast<std::size_t>(elem.nStartR);
    if (IsEmptyElement(m_iPos))
    {
        std::size_t nSlash = nPos - 1;
        // Steps back over spaces after the '/', as in "<a/ >", so the insertion lands before the
        // '/'.
        while (IsSpace(m_strDoc[nSlash]))
            --nSlash;
        nPos = nSlash;
    }
    // Inserting at the '>' offset makes Replace move nStartR (and nEndR of an empty element) along
    // with it.
    return Replace(nPos, 0, " " + std::string(strName) + "=" + strQuoted);
}

bool CXmlDocument::SetAttrib(std::string_view strName, int nValue)
{
    return SetAttrib(strName, Format("%d", nValue));
}

bool CXmlDocument::AddAttrib(std::string_view strName, std::string_view strValue)
{
    // An attribute of the same name is overwritten, never duplicated.
    return SetAttrib(strName, strValue);
}

bool CXmlDocument::AddAttrib(std::string_view strName, int nValue)
{
    return SetAttrib(strName, nValue);
}
} // namespace qv
