#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv
{
// A small XML document held as its text plus an index of element positions into that text.
// Elements are found and added by moving a current ("main") position and a child position below
// it; every edit is made in the text itself, so GetDoc() is always the document as it will be
// written. Lines end in "\r\n" and nothing is indented.
//
// It knows elements, attributes, character data with the five predefined entities and CDATA
// sections; processing instructions, comments and declarations are skipped. No namespaces, no
// DTD, no encoding handling: text is taken byte for byte.
//
// Operations return false instead of failing (a missing element, no main position, a second root
// element). SetDoc reports a malformed document through its result and GetError(); the elements
// parsed before the error stay navigable.
class CXmlDocument
{
public:
    // Bounds on what SetDoc accepts, so that a hostile file ends in a parse error rather than in
    // exhausted memory. A session file of thousands of hosts stays far below them.
    static constexpr std::size_t kMaxDocumentSize = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxElements = 1024 * 1024;
    static constexpr int kMaxDepth = 256;

    CXmlDocument();

    // Replaces the document with strText and parses it; true when it is well formed.
    bool SetDoc(std::string_view strText);
    const std::string& GetDoc() const { return m_strDoc; }
    // The last SetDoc parsed the whole text (also true for a document built only by adding).
    bool IsWellFormed() const { return m_bWellFormed; }
    const std::string& GetError() const { return m_strError; }
    // Offset in the text at which the last parse error was found.
    std::size_t GetErrorOffset() const { return m_nErrorOffset; }

    // Navigation. An empty name matches any element; names are compared case-sensitively.
    bool FindElem(std::string_view strName = {});
    bool FindChildElem(std::string_view strName = {});
    bool IntoElem();
    bool OutOfElem();
    void ResetPos();
    int GetDepth() const { return m_nDepth; }
    std::string GetTagName() const { return TagName(m_iPos); }
    std::string GetChildTagName() const { return TagName(m_iPosChild); }

    // Adding. AddElem places the element after the main position (or as the root of an empty
    // document) and makes it the main position; AddChildElem appends it to the main position's
    // children and makes it the child position. Empty data writes the empty-element form.
    bool AddElem(std::string_view strName, std::string_view strData = {});
    bool AddElem(std::string_view strName, int nData);
    bool AddChildElem(std::string_view strName, std::string_view strData = {});
    bool AddChildElem(std::string_view strName, int nData);
    // Sets an attribute of the main position: replaces the value when the attribute exists,
    // else appends name="value" to the start tag. AddAttrib is the same operation.
    bool SetAttrib(std::string_view strName, std::string_view strValue);
    bool SetAttrib(std::string_view strName, int nValue);
    bool AddAttrib(std::string_view strName, std::string_view strValue);
    bool AddAttrib(std::string_view strName, int nValue);

    // Reading: unescaped texts, empty when absent. The data of an element with child elements,
    // or of one whose end tag was never found, is empty.
    std::string GetAttrib(std::string_view strName) const { return Attrib(m_iPos, strName); }
    std::string GetChildAttrib(std::string_view strName) const
    {
        return Attrib(m_iPosChild, strName);
    }
    std::string GetData() const { return Data(m_iPos); }
    std::string GetChildData() const { return Data(m_iPosChild); }

    // "<", "&", ">" become entities; in attribute values also "'" and the double quote.
    static std::string Escape(std::string_view strText, bool bAttrib);
    // Reverses the five entities; any other "&" sequence stays as written.
    static std::string Unescape(std::string_view strText);
    // The leading decimal number of a text (white space and a sign allowed before it), so text
    // that is not a number reads as 0; clamped to the range of int.
    static int ToInt(std::string_view strText);

private:
    // Offsets of the first and last character of the start and end tags. An empty element's end
    // offsets equal its start tag's; an element whose end tag was not found ends at the end of
    // the text and is not complete.
    struct SElement
    {
        int nStartL = 0;
        int nStartR = 0;
        int nEndL = 0;
        int nEndR = 0;
        int iParent = 0;
        int iFirstChild = 0;
        int iNextSibling = 0;
        bool bComplete = true;
    };

    bool Parse();
    bool ParseFailed(std::string strError, std::size_t nOffset);
    bool IsEmptyElement(int i) const;
    std::string TagName(int i) const;
    std::string Data(int i) const;
    std::string Attrib(int i, std::string_view strName) const;
    bool FindAttribValue(int i, std::string_view strName, std::size_t& nValueStart,
                         std::size_t& nValueEnd) const;
    bool AddElement(std::string_view strName, std::string_view strData, bool bChild);
    bool InsertAfter(int iElem, std::size_t& nPos, std::string& strPrefix) const;
    bool Replace(std::size_t nPos, std::size_t nOld, const std::string& strNew);
    int LastChild(int iParent) const;

    std::string m_strDoc;
    std::vector<SElement> m_arrElems;
    int m_iPos = 0;
    int m_iPosChild = 0;
    int m_nDepth = 0;
    bool m_bWellFormed = true;
    std::string m_strError;
    std::size_t m_nErrorOffset = 0;
};
} // namespace qv
