// libFuzzer target for the XML document: parses arbitrary bytes, walks whatever was indexed,
// copies it into a new document through the writer, edits the parsed document in place, and
// checks that every written document parses back to the index that was built while writing.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xml/XmlDocument.h"

using qv::CXmlDocument;

namespace
{
void Fail(const char* pszCondition, int nLine)
{
    std::fprintf(stderr, "XmlFuzz.cpp:%d: check failed: %s\n", nLine, pszCondition);
    std::abort();
}
#define Check(condition) ((condition) ? void() : Fail(#condition, __LINE__))

std::string Line(int nDepth, const std::string& strName, const std::string& strAttrib,
                 const std::string& strData)
{
    return std::to_string(nDepth) + "<" + strName + " a=" + strAttrib + ">" + strData + "\n";
}

// Depth-first walk of every element through navigation only (no recursion: the nesting depth
// comes from the input).
std::string Walk(CXmlDocument& doc)
{
    std::string str;
    doc.ResetPos();
    while (doc.FindElem())
    {
        str += Line(doc.GetDepth(), doc.GetTagName(), doc.GetAttrib("a"), doc.GetData());
        const int nTop = doc.GetDepth();
        for (;;)
        {
            if (doc.FindChildElem())
            {
                str += Line(doc.GetDepth() + 1, doc.GetChildTagName(), doc.GetChildAttrib("a"),
                            doc.GetChildData());
                Check(doc.IntoElem());
                continue;
            }
            if (doc.GetDepth() == nTop)
                break;
            Check(doc.OutOfElem());
        }
        Check(!doc.OutOfElem());
    }
    doc.ResetPos();
    return str;
}

// Rebuilds the first root of src in dst with the writer. Subtrees whose names the writer refuses
// are left out; bComplete tells whether anything was.
void Copy(CXmlDocument& src, CXmlDocument& dst, bool& bComplete)
{
    bComplete = true;
    src.ResetPos();
    if (!src.FindElem())
        return;
    if (!dst.AddElem(src.GetTagName(), src.GetData()))
    {
        bComplete = false;
        return;
    }
    const std::string strAttrib = src.GetAttrib("a");
    if (!strAttrib.empty())
        Check(dst.SetAttrib("a", strAttrib));
    for (;;)
    {
        if (src.FindChildElem())
        {
            if (!dst.AddChildElem(src.GetChildTagName(), src.GetChildData()))
            {
                bComplete = false;
                continue; // skip this subtree
            }
            const std::string strChildAttrib = src.GetChildAttrib("a");
            Check(src.IntoElem());
            Check(dst.IntoElem());
            if (!strChildAttrib.empty())
                Check(dst.SetAttrib("a", strChildAttrib));
            continue;
        }
        if (src.GetDepth() == 0)
            break;
        Check(src.OutOfElem());
        Check(dst.OutOfElem());
    }
    if (src.FindElem())
        bComplete = false; // further roots are refused by the writer
}

// Parsing what a document holds must give the index the writer kept.
void CheckReparse(CXmlDocument& doc)
{
    if (doc.GetDoc().empty())
        return; // nothing was written: an empty text is no document
    CXmlDocument reparsed;
    Check(reparsed.SetDoc(doc.GetDoc()));
    Check(Walk(reparsed) == Walk(doc));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const std::string_view strInput(reinterpret_cast<const char*>(pData), nSize);
    CXmlDocument doc;
    const bool bParsed = doc.SetDoc(strInput);
    Check(bParsed == doc.GetError().empty());
    Check(bParsed == doc.IsWellFormed());
    Check(doc.GetErrorOffset() <= nSize);
    Check(doc.GetDoc() == strInput);
    const std::string strWalk = Walk(doc);

    // Text and integer readers on everything the input offers.
    (void)CXmlDocument::ToInt(strInput);
    (void)CXmlDocument::Unescape(strInput);

    CXmlDocument copy;
    bool bComplete = false;
    Copy(doc, copy, bComplete);
    CheckReparse(copy);
    if (bParsed && bComplete)
    {
        // Only the first root is copied; compare with the source's first root.
        const std::string strCopy = Walk(copy);
        Check(strWalk.compare(0, strCopy.size(), strCopy) == 0);
    }

    // Edit in place: a child and an attribute on the root, a sibling and data deeper down.
    doc.ResetPos();
    if (doc.FindElem())
    {
        const bool bChild = doc.AddChildElem("fz", "v<&>]]>");
        const bool bAttrib = doc.SetAttrib("a", "q\"'&<");
        doc.ResetPos();
        if (doc.FindChildElem() && doc.IntoElem())
        {
            (void)doc.AddElem("fz2", std::string_view(strInput).substr(0, 16));
            (void)doc.AddChildElem("fz3", 42);
            (void)doc.SetAttrib("b", strInput.substr(0, 8));
        }
        if (bParsed)
        {
            Check(bChild && bAttrib);
            CheckReparse(doc);
        }
    }
    else if (!bParsed)
    {
        // No element at all: a root can be added after whatever text was there.
        (void)doc.AddElem("root", "x");
    }
    return 0;
}
