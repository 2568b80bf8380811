/*
 * Builds the text of a MIME message from a tree of body parts and checks every text that would
 * reach a header line or an SMTP command. CSMTPMessage owns the root CSMTPBodyPart, and each part
 * owns its children through unique pointers and knows its parent. A child's header opens with its
 * parent's boundary. Each part's GetHeader, GetBody and GetFooter are meant to be called in tree
 * order: header and body, then the children, then the footer, as CollectBodyPart in the connection
 * does. Text is stored as given and only converted to its charset and encoded (base64,
 * quoted-printable or CRLF-normalized) when rendered.
 */
#include "smtp/MimeMessage.h"

#include <uuid/uuid.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Base64.h"
#include "common/StringFormat.h"
#include "smtp/MimeEncoding.h"

namespace qv::smtp
{
namespace
{
// Length of each base64 line in a part, the RFC 2045 limit for encoded lines.
constexpr size_t kBase64LineLength = 76;

// A random UUID as lower-case text. Each part draws one at construction, and a copy keeps its
// source's boundary because operator= copies it.
std::string NewBoundary()
{
    uuid_t uuid;
    uuid_generate(uuid);
    // 36 characters of UUID text plus the NUL that uuid_unparse_lower writes.
    char szText[37];
    uuid_unparse_lower(uuid, szText);
    return szText;
}

// Empty when the text may go into a header, else an error naming pszWhat, e.g. "The subject
// contains a line break or NUL character".
std::string CheckHeaderText(const std::string& strText, const char* pszWhat)
{
    if (HasLineBreakOrNul(strText))
        return Format("The %s contains a line break or NUL character", pszWhat);
    return {};
}

// A 7-bit display name with one of these would be read as several addresses or a different
// address unless quoted (RFC 5322 section 3.2.3).
bool NeedsQuoting(const std::string& strName)
{
    return strName.find_first_of("()<>[]:;@\\,\"") != std::string::npos;
}

// Wraps the name in double quotes and puts a backslash before each quote and backslash, so a"b
// becomes "a\"b".
std::string QuoteName(const std::string& strName)
{
    std::string out = "\"";
    for (char c : strName)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Stops at the first byte above 127; the cast keeps a signed char's high bytes from reading as
// negative and passing.
bool Is7Bit(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) > 127)
            return false;
    return true;
}

// RFC 5322 section 2.1.1: lines SHOULD stay within 78 characters and MUST within 998; a long
// list is folded between its addresses.
constexpr size_t kFoldColumn = 78;

// Joins the addresses with commas after pszName and starts a continuation line (CRLF and a space)
// before any address that would take the current line past kFoldColumn; the first address is never
// moved, however long. Example: a line of 60 characters gets a comma (61), and a 25-character
// address would make 86 > 78, so it goes on a new line. The list is written even when it is empty,
// as "To: " alone.
void AppendAddressList(std::string& strHeader, const char* pszName,
                       const std::vector<CSMTPAddress>& arr, const std::string& strCharset)
{
    std::string strLine = pszName;
    size_t nLineStart = 0;
    for (size_t i = 0; i < arr.size(); ++i)
    {
        std::string strAddress = arr[i].GetRegularFormat(strCharset);
        if (i)
        {
            strLine += ",";
            if (strLine.size() - nLineStart + strAddress.size() > kFoldColumn)
            {
                strLine += "\r\n ";
                // Points at the space after the CRLF, so the continuation line is measured from
                // its leading space.
                nLineStart = strLine.size() - 1;
            }
        }
        strLine += strAddress;
    }
    strHeader += strLine + "\r\n";
}

// Folds a 7-bit unstructured header line before white space; unfolding (removing the CRLF)
// gives back the text exactly.
std::string FoldAtWhiteSpace(const std::string& strLine)
{
    // nLastSpace is the offset in out where the most recent blank was copied; once the current
    // line passes kFoldColumn, CRLF is inserted there and the blank opens the continuation line. A
    // blank at index 0 is not a fold point, and a line with no blank after its start stays long.
    std::string out;
    size_t nLineStart = 0;
    size_t nLastSpace = std::string::npos;
    for (size_t i = 0; i < strLine.size(); ++i)
    {
        if ((strLine[i] == ' ' || strLine[i] == '\t') && i > 0)
            nLastSpace = out.size();
        out += strLine[i];
        // nLastSpace > nLineStart keeps the blank that opens the current continuation line from
        // being chosen again, which would give an empty line.
        if (out.size() - nLineStart > kFoldColumn && nLastSpace != std::string::npos &&
            nLastSpace > nLineStart)
        {
            out.insert(nLastSpace, "\r\n");
            nLineStart = nLastSpace + 2;
            nLastSpace = std::string::npos;
        }
    }
    return out;
}
} // namespace

// The name takes one of three forms: a non-7-bit name converted to strCharset (or left in UTF-8
// when it does not fit) and header-encoded, a 7-bit name with specials quoted, or the name
// unchanged. With no name the result is the bare address, without angle brackets.
std::string CSMTPAddress::GetRegularFormat(const std::string& strCharset) const
{
    if (m_strFriendlyName.empty())
        return m_strEmailAddress;
    std::string strName;
    if (!Is7Bit(m_strFriendlyName))
    {
        std::string strCharsetUsed;
        std::string strText = ConvertForCharset(m_strFriendlyName, strCharset, strCharsetUsed);
        strName = HeaderEncode(strText, strCharsetUsed);
    }
    else if (NeedsQuoting(m_strFriendlyName))
        strName = QuoteName(m_strFriendlyName);
    else
        strName = m_strFriendlyName;
    return Format("%s <%s>", strName.c_str(), m_strEmailAddress.c_str());
}

// Checks both texts for line breaks and NUL, then the address for angle brackets, which would end
// the <...> of MAIL FROM or RCPT TO early. The first fault found wins, and the address is appended
// in parentheses, e.g. "The address contains an angle bracket ('a<b')".
std::string CSMTPAddress::Validate() const
{
    std::string strError = CheckHeaderText(m_strFriendlyName, "name");
    if (strError.empty())
        strError = CheckHeaderText(m_strEmailAddress, "address");
    if (strError.empty() && m_strEmailAddress.find_first_of("<>") != std::string::npos)
        strError = "The address contains an angle bracket";
    if (!strError.empty())
        strError += Format(" ('%s')", m_strEmailAddress.c_str());
    return strError;
}

// The boundary only reaches a header when the part has children.
CSMTPBodyPart::CSMTPBodyPart() : m_strBoundary(NewBoundary()) {}

// m_pParent keeps its nullptr initializer here, so a copy belongs to no tree until AddChild sets
// it.
CSMTPBodyPart::CSMTPBodyPart(const CSMTPBodyPart& other)
{
    *this = other;
}

// Copies every field except m_pParent and deep-copies the children, each of which AddChild
// re-parents to this part. The self-assignment check matters: without it RemoveAllChildren would
// free the very children the loop is about to copy.
CSMTPBodyPart& CSMTPBodyPart::operator=(const CSMTPBodyPart& other)
{
    if (this == &other)
        return *this;
    m_strAttachmentFile = other.m_strAttachmentFile;
    m_strTitle = other.m_strTitle;
    m_strContentType = other.m_strContentType;
    m_strCharset = other.m_strCharset;
    m_strContentBase = other.m_strContentBase;
    m_strContentID = other.m_strContentID;
    m_strContentLocation = other.m_strContentLocation;
    m_strText = other.m_strText;
    m_bQuotedPrintable = other.m_bQuotedPrintable;
    m_bBase64 = other.m_bBase64;
    m_strBoundary = other.m_strBoundary;
    m_strAttachmentData = other.m_strAttachmentData;
    // A copy keeps its place in its own tree, not in the source's.
    RemoveAllChildren();
    for (const auto& pChild : other.m_arrChildren)
        AddChild(*pChild);
    return *this;
}

CSMTPBodyPart::~CSMTPBodyPart() = default;

// Reads the whole file into memory in binary mode; on failure the part is left unchanged. Success
// switches the part to base64, which an attachment's header always declares, and takes the title
// from the last path component, e.g. "/tmp/a b.pdf" gives "a b.pdf".
bool CSMTPBodyPart::SetAttachment(const std::string& strPath, std::string& strError)
{
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream data;
    if (!file || !(data << file.rdbuf()))
    {
        strError = Format("Cannot read the attachment '%s'", strPath.c_str());
        return false;
    }
    m_strAttachmentFile = strPath;
    m_strAttachmentData = data.str();
    m_strTitle = std::filesystem::path(strPath).filename().string();
    m_bBase64 = true;
    m_bQuotedPrintable = false;
    return true;
}

// An attachment is base64 of its raw bytes, with no charset conversion. Text is converted, then
// sent as base64, as quoted-printable over CRLF line ends, or only CRLF-normalized. strCharsetUsed
// is set in every case.
std::string CSMTPBodyPart::EncodedText(std::string& strCharsetUsed) const
{
    std::string strText = ConvertForCharset(m_strText, m_strCharset, strCharsetUsed);
    if (IsAttachment())
        return Base64Encode(m_strAttachmentData, kBase64LineLength);
    if (m_bBase64)
        return Base64Encode(strText, kBase64LineLength);
    if (m_bQuotedPrintable)
        return QuotedPrintableEncode(NormalizeLineEnds(strText));
    return NormalizeLineEnds(strText);
}

// Runs the same conversion as EncodedText and discards the text, so the header declares exactly
// the charset the body is encoded in.
std::string CSMTPBodyPart::GetCharsetUsed() const
{
    std::string strCharsetUsed;
    ConvertForCharset(m_strText, m_strCharset, strCharsetUsed);
    return strCharsetUsed;
}

// Empty for the root, whose content type goes into the message header instead. A child's header
// opens with its parent's boundary delimiter: two CRLFs before an attachment's and one before a
// text part's, the first ending the preceding body. A part with children also declares its own
// boundary, which GetFooter closes.
std::string CSMTPBodyPart::GetHeader() const
{
    if (!m_pParent)
        return {};
    std::string strCharset = GetCharsetUsed();
    std::string strHeader;
    if (IsAttachment())
    {
        // The name is quoted: a file name may hold spaces or other specials (RFC 2045 5.1).
        strHeader = Format("\r\n\r\n--%s\r\nContent-Type: %s; charset=%s; name=\"%s\"",
                           m_pParent->m_strBoundary.c_str(), m_strContentType.c_str(),
                           strCharset.c_str(), m_strTitle.c_str());
        if (!m_arrChildren.empty())
            strHeader += Format("; Boundary=\"%s\"", m_strBoundary.c_str());
        strHeader += Format("\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: "
                            "attachment; filename=\"%s\"\r\n",
                            m_strTitle.c_str());
    }
    else
    {
        strHeader =
            Format("\r\n--%s\r\nContent-Type: %s; charset=%s", m_pParent->m_strBoundary.c_str(),
                   m_strContentType.c_str(), strCharset.c_str());
        if (!m_arrChildren.empty())
            strHeader += Format("; Boundary=\"%s\"", m_strBoundary.c_str());
        strHeader += "\r\n";
        // With neither flag set no transfer-encoding line is written, so MIME takes the body as
        // 7bit.
        if (m_bBase64)
            strHeader += "Content-Transfer-Encoding: base64\r\n";
        else if (m_bQuotedPrintable)
            strHeader += "Content-Transfer-Encoding: quoted-printable\r\n";
    }
    if (!m_strContentBase.empty())
        strHeader += Format("Content-Base: %s\r\n", m_strContentBase.c_str());
    if (!m_strContentID.empty())
        strHeader += Format("Content-ID: %s\r\n", m_strContentID.c_str());
    if (!m_strContentLocation.empty())
        strHeader += Format("Content-Location: %s\r\n", m_strContentLocation.c_str());
    return strHeader;
}

// For a child, the leading CRLF follows the header's last CRLF and so makes the blank line that
// ends the part header.
std::string CSMTPBodyPart::GetBody() const
{
    std::string strCharsetUsed;
    std::string strBody = EncodedText(strCharsetUsed);
    // The root's blank line is the one between the message header and the body.
    return m_pParent ? "\r\n" + strBody : strBody;
}

// Only a part with children closes its boundary, e.g. "\r\n--b--" for boundary b.
std::string CSMTPBodyPart::GetFooter() const
{
    if (m_arrChildren.empty())
        return {};
    return Format("\r\n--%s--", m_strBoundary.c_str());
}

// Stores a deep copy, not part itself, and returns a pointer to that copy. The pointer stays valid
// until RemoveAllChildren or the parent's destruction, because the vector holds unique_ptrs whose
// targets do not move when it grows.
CSMTPBodyPart* CSMTPBodyPart::AddChild(const CSMTPBodyPart& part)
{
    auto pChild = std::make_unique<CSMTPBodyPart>(part);
    pChild->m_pParent = this;
    m_arrChildren.push_back(std::move(pChild));
    return m_arrChildren.back().get();
}

void CSMTPBodyPart::RemoveAllChildren()
{
    m_arrChildren.clear();
}

// Pre-order search: this part first, then each child's subtree in order, comparing content types
// without regard to case.
CSMTPBodyPart* CSMTPBodyPart::FindFirstBodyPart(const std::string& strContentType)
{
    if (EqualsNoCase(m_strContentType, strContentType))
        return this;
    for (auto& pChild : m_arrChildren)
        if (CSMTPBodyPart* pFound = pChild->FindFirstBodyPart(strContentType))
            return pFound;
    return nullptr;
}

// Checks each field of this part that reaches a header for line breaks and NUL, then the title and
// boundary for a double quote, which would end their quoted header value early, then each child
// depth first. The first error found is returned.
std::string CSMTPBodyPart::Validate() const
{
    const std::pair<const std::string*, const char*> arrFields[] = {
        {&m_strTitle, "attachment title"}, {&m_strContentType, "content type"},
        {&m_strCharset, "charset"},        {&m_strContentBase, "content base"},
        {&m_strContentID, "content ID"},   {&m_strContentLocation, "content location"},
        {&m_strBoundary, "boundary"},
    };
    for (const auto& [pText, pszWhat] : arrFields)
    {
        std::string strError = CheckHeaderText(*pText, pszWhat);
        if (!strError.empty())
            return strError;
    }
    if (m_strTitle.find('"') != std::string::npos)
        return "The attachment title contains a double quote";
    if (m_strBoundary.empty() || m_strBoundary.find('"') != std::string::npos)
        return "The boundary is empty or contains a double quote";
    for (const auto& pChild : m_arrChildren)
    {
        std::string strError = pChild->Validate();
        if (!strError.empty())
            return strError;
    }
    return {};
}

CSMTPMessage::CSMTPMessage() = default;

namespace
{
// One piece of a recipient list: "Name <address>", "\"Name\" <address>" or a bare address.
CSMTPAddress ParseRecipient(const std::string& strText)
{
    size_t nOpen = strText.find('<');
    size_t nClose = strText.rfind('>');
    if (nOpen != std::string::npos && nClose != std::string::npos && nClose > nOpen)
    {
        std::string strName = Trim(strText.substr(0, nOpen));
        if (strName.size() >= 2 && strName.front() == '"' && strName.back() == '"')
            strName = strName.substr(1, strName.size() - 2);
        return CSMTPAddress(strName, Trim(strText.substr(nOpen + 1, nClose - nOpen - 1)));
    }
    return CSMTPAddress(strText);
}
} // namespace

// Any kind other than CC and BCC goes to the To list. Nothing is validated here, and an entry that
// trims to nothing is skipped.
size_t CSMTPMessage::AddRecipients(const std::string& strRecipients, RecipientKind kind)
{
    std::vector<CSMTPAddress>& arr =
        kind == RECIPIENT_CC ? m_arrCc : (kind == RECIPIENT_BCC ? m_arrBcc : m_arrTo);
    size_t nAdded = 0;
    for (const std::string& strPiece : Split(strRecipients, ",;"))
    {
        std::string strText = Trim(strPiece);
        if (strText.empty())
            continue;
        arr.push_back(ParseRecipient(strText));
        ++nAdded;
    }
    return nAdded;
}

std::string CSMTPMessage::ValidateRecipients(const std::string& strRecipients)
{
    // Trim would take a line break at either end as a blank; the message would not.
    if (HasLineBreakOrNul(strRecipients))
        return "The recipients contain a line break or NUL character";
    const std::vector<std::string> arrPieces = Split(strRecipients, ",;");
    if (arrPieces.empty())
        return "There is no recipient";
    for (const std::string& strPiece : arrPieces)
    {
        const std::string strText = Trim(strPiece);
        // An entry that trims to nothing is an error here, whereas AddRecipients quietly skips it.
        if (strText.empty())
            return "The recipient list has an empty entry";
        const CSMTPAddress address = ParseRecipient(strText);
        if (address.m_strEmailAddress.empty())
            return Format("The recipient '%s' has no address", strText.c_str());
        std::string strError = address.Validate();
        if (!strError.empty())
            return strError;
    }
    return {};
}

// Switching on moves the root's text into a copy that becomes its only child (none when the text
// is empty) and turns the root into a multipart/mixed preamble. Switching off drops every child,
// attachments included, and keeps only the text that GetTextBody found. strText is read before
// m_bMime changes because GetTextBody looks in different places in the two modes.
void CSMTPMessage::SetMime(bool bMime)
{
    if (bMime == m_bMime)
        return;
    std::string strText = GetTextBody();
    m_bMime = bMime;
    if (bMime)
    {
        // The copy keeps the root's content type, charset, encoding flags and boundary; only its
        // children are dropped.
        CSMTPBodyPart textPart = m_RootPart;
        textPart.RemoveAllChildren();
        m_RootPart.RemoveAllChildren();
        m_RootPart.m_strContentType = "multipart/mixed";
        m_RootPart.m_strText = "This is a multi-part message in MIME format";
        if (!textPart.m_strText.empty())
            m_RootPart.AddChild(textPart);
    }
    else
    {
        m_RootPart.RemoveAllChildren();
        m_RootPart.m_strContentType = "text/plain";
        m_RootPart.m_strText = strText;
    }
}

// Searches the root's children, not the root itself. When none is text/plain, a new
// quoted-printable iso-8859-1 text/plain child is added.
void CSMTPMessage::AddTextBody(const std::string& strText)
{
    if (!m_bMime)
    {
        m_RootPart.m_strText = strText;
        return;
    }
    CSMTPBodyPart* pPart = nullptr;
    for (size_t i = 0; i < m_RootPart.GetNumberOfChildren() && !pPart; ++i)
        pPart = m_RootPart.GetChild(i)->FindFirstBodyPart("text/plain");
    if (!pPart)
    {
        CSMTPBodyPart part;
        part.m_strContentType = "text/plain";
        part.m_strCharset = "iso-8859-1";
        part.m_bQuotedPrintable = true;
        pPart = m_RootPart.AddChild(part);
    }
    pPart->m_strText = strText;
}

// Uses the same search order as AddTextBody, so both reach the same part; empty when there is
// none.
std::string CSMTPMessage::GetTextBody()
{
    if (!m_bMime)
        return m_RootPart.m_strText;
    for (size_t i = 0; i < m_RootPart.GetNumberOfChildren(); ++i)
        if (CSMTPBodyPart* pPart = m_RootPart.GetChild(i)->FindFirstBodyPart("text/plain"))
            return pPart->m_strText;
    return {};
}

// Lines in order: From, To, Cc when any, Subject, X-Mailer when set, the MIME lines, Reply-To when
// it has an address, Date, then the custom lines verbatim. Bcc addresses never appear.
std::string CSMTPMessage::GetHeader(time_t timeNow) const
{
    std::string strHeader = "From: " + m_From.GetRegularFormat(m_strCharset) + "\r\n";
    AppendAddressList(strHeader, "To: ", m_arrTo, m_strCharset);
    if (!m_arrCc.empty())
        AppendAddressList(strHeader, "Cc: ", m_arrCc, m_strCharset);
    std::string strCharsetUsed;
    std::string strSubject = ConvertForCharset(m_strSubject, m_strCharset, strCharsetUsed);
    std::string strEncoded = HeaderEncode(strSubject, strCharsetUsed);
    // An unchanged result means HeaderEncode found nothing to encode, so the 7-bit subject is
    // folded at blanks; encoded words come already folded.
    strHeader += (strEncoded == strSubject ? FoldAtWhiteSpace("Subject: " + strSubject)
                                           : "Subject: " + strEncoded) +
                 "\r\n";
    if (!m_strXMailer.empty())
        strHeader += "X-Mailer: " + m_strXMailer + "\r\n";

    // The root's transfer encoding applies only where the root's own body is the whole message
    // body, that is, with no children.
    const CSMTPBodyPart& root = m_RootPart;
    const char* pszEncoding = root.m_bBase64 ? "Content-Transfer-Encoding: base64\r\n"
                              : root.m_bQuotedPrintable
                                  ? "Content-Transfer-Encoding: quoted-printable\r\n"
                                  : "";
    // Three layouts: non-MIME with the charset on a folded line, MIME with a single-part root, and
    // multipart with the root's boundary, which the children's delimiters and the root's footer
    // use.
    if (!m_bMime)
    {
        strHeader += Format("Content-Type: %s;\r\n\tcharset=%s\r\n", root.m_strContentType.c_str(),
                            root.GetCharsetUsed().c_str());
        // The body goes out encoded; without these two lines a reader would show the encoding.
        if (*pszEncoding)
            strHeader += std::string(pszEncoding) + "MIME-Version: 1.0\r\n";
    }
    else if (root.GetNumberOfChildren() == 0)
        strHeader += Format("%sMIME-Version: 1.0\r\nContent-Type: %s; charset=%s\r\n", pszEncoding,
                            root.m_strContentType.c_str(), root.GetCharsetUsed().c_str());
    else
        strHeader += Format("MIME-Version: 1.0\r\nContent-Type: %s; boundary=\"%s\"\r\n",
                            root.m_strContentType.c_str(), root.m_strBoundary.c_str());

    if (!m_ReplyTo.m_strEmailAddress.empty())
        strHeader += "Reply-To: " + m_ReplyTo.GetRegularFormat(m_strCharset) + "\r\n";
    // A nonzero timeNow gives a fixed Date line, e.g. for a repeatable header.
    strHeader += "Date: " + FormatMessageDate(timeNow ? timeNow : time(nullptr)) + "\r\n";
    for (const std::string& strLine : m_arrCustomHeaders)
        strHeader += strLine + "\r\n";
    return strHeader;
}

// Every check runs, but the lambda keeps only the first failure, prefixed with its field, e.g.
// "To: The address contains an angle bracket ('a<b')". A missing recipient is reported only when
// no field fails.
std::string CSMTPMessage::Validate() const
{
    std::string strError;
    auto check = [&](const std::string& strResult, const char* pszWhere)
    {
        if (strError.empty() && !strResult.empty())
            strError = Format("%s: %s", pszWhere, strResult.c_str());
    };
    check(m_From.Validate(), "From");
    for (const auto& address : m_arrTo)
        check(address.Validate(), "To");
    for (const auto& address : m_arrCc)
        check(address.Validate(), "Cc");
    for (const auto& address : m_arrBcc)
        check(address.Validate(), "Bcc");
    check(m_ReplyTo.Validate(), "Reply-To");
    check(CheckHeaderText(m_strSubject, "subject"), "Subject");
    check(CheckHeaderText(m_strXMailer, "mailer name"), "X-Mailer");
    check(CheckHeaderText(m_strCharset, "charset"), "Charset");
    for (const std::string& strLine : m_arrCustomHeaders)
        check(CheckHeaderText(strLine, "header line"), "Custom header");
    check(m_RootPart.Validate(), "Body part");
    if (strError.empty() && m_arrTo.empty() && m_arrCc.empty() && m_arrBcc.empty())
        strError = "The message has no recipients";
    return strError;
}

// tm_gmtoff is in seconds east of UTC. It becomes minutes, then a sign and hhmm: -16200 s gives
// -270 min, so '-' and 270/60 = 4, 270%60 = 30, i.e. "-0430". The modulo on tm_wday and tm_mon
// only keeps the table index in range.
std::string FormatMessageDate(time_t time)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm local = {};
    localtime_r(&time, &local);
    long nOffset = local.tm_gmtoff / 60;
    char cSign = nOffset < 0 ? '-' : '+';
    if (nOffset < 0)
        nOffset = -nOffset;
    return Format("%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, cSign, nOffset / 60, nOffset % 60);
}
} // namespace qv::smtp
