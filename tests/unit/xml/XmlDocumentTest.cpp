/*
 * Exercises CXmlDocument, which holds one document's text with two cursors: a main position and a
 * child position beneath it. Writing tests build documents with AddElem, AddChildElem, IntoElem
 * and OutOfElem and compare the GetDoc text. Reading tests parse with SetDoc and walk with
 * FindElem, FindChildElem and the same moves; Dump turns such a walk into text, so a structure
 * built while writing can be compared with one parsed from its output. Further tests cover
 * escaping, each parse error message, and the limits on depth, size and element count.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "xml/XmlDocument.h"

using namespace qv;

namespace
{
// Every element below the main position in document order with its depth, name, attribute "a"
// and data: a compact picture of the index, read only through navigation.
void DumpChildren(CXmlDocument& doc, std::string& strOut, int nDepth)
{
    // The loop relies on OutOfElem putting the child position back on the element just left, so
    // the next FindChildElem moves on to its following sibling instead of starting over.
    // ASSERT_TRUE in this void helper returns from the helper only, ending that branch of the
    // walk.
    while (doc.FindChildElem())
    {
        strOut += std::string(static_cast<size_t>(nDepth), ' ') + doc.GetChildTagName() + "[" +
                  doc.GetChildAttrib("a") + "]=" + doc.GetChildData() + "\n";
        ASSERT_TRUE(doc.IntoElem());
        DumpChildren(doc, strOut, nDepth + 1);
        ASSERT_TRUE(doc.OutOfElem());
    }
}

std::string Dump(CXmlDocument& doc)
{
    // ResetPos comes first so the walk starts at the root wherever the caller left the positions.
    // It comes again at the end so the caller gets the document back with no position set.
    doc.ResetPos();
    std::string str;
    while (doc.FindElem())
    {
        str += doc.GetTagName() + "[" + doc.GetAttrib("a") + "]=" + doc.GetData() + "\n";
        DumpChildren(doc, str, 1);
    }
    doc.ResetPos();
    return str;
}
} // namespace

TEST(XmlDocument, ThreeChildrenOpenAnEmptyRoot)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.AddElem("SESSION"));
    // A root added without content is written in empty form, and each element written by AddElem
    // is followed by CR LF.
    EXPECT_EQ(doc.GetDoc(), "<SESSION/>\r\n");
    ASSERT_TRUE(doc.SetAttrib("version", "001"));
    EXPECT_EQ(doc.GetDoc(), "<SESSION version=\"001\"/>\r\n");
    ASSERT_TRUE(doc.AddChildElem("A", "1"));
    ASSERT_TRUE(doc.AddChildElem("B"));
    // The first AddChildElem rewrites <SESSION .../> as a start and end tag pair with the child
    // between them. AddChildElem leaves the child position on the element it adds, so each later
    // child goes after it and A, B and C stay in call order. An integer argument is written in
    // decimal.
    ASSERT_TRUE(doc.AddChildElem("C", 3));
    EXPECT_EQ(doc.GetDoc(), "<SESSION version=\"001\">\r\n"
                            "<A>1</A>\r\n"
                            "<B/>\r\n"
                            "<C>3</C>\r\n"
                            "</SESSION>\r\n");
}

TEST(XmlDocument, NestedLayoutIsOneElementPerLine)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.AddElem("SESSION"));
    ASSERT_TRUE(doc.SetAttrib("version", "001"));
    ASSERT_TRUE(doc.AddChildElem("RULE"));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.AddChildElem("ID", "6f1c"));
    ASSERT_TRUE(doc.AddChildElem("TYPE", 2));
    ASSERT_TRUE(doc.OutOfElem());
    ASSERT_TRUE(doc.AddChildElem("HOST"));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.AddChildElem("HOSTNAME", "db&web"));
    ASSERT_TRUE(doc.AddChildElem("USERNAME", ""));
    ASSERT_TRUE(doc.AddChildElem("TRIGGER"));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.AddChildElem("TYPE", 1));
    ASSERT_TRUE(doc.AddChildElem("INDEX", 0));
    ASSERT_TRUE(doc.OutOfElem());
    ASSERT_TRUE(doc.AddChildElem("NOTIFICATION"));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.AddChildElem("EMAILADDR"));
    // Each IntoElem moves one level below the root, so inside HOST and then NOTIFICATION the main
    // position is at depth 2. The written output has no indentation, one element per line, and
    // escaped data: db&web becomes db&amp;web.
    EXPECT_EQ(doc.GetDepth(), 2);
    EXPECT_EQ(doc.GetDoc(), "<SESSION version=\"001\">\r\n"
                            "<RULE>\r\n"
                            "<ID>6f1c</ID>\r\n"
                            "<TYPE>2</TYPE>\r\n"
                            "</RULE>\r\n"
                            "<HOST>\r\n"
                            "<HOSTNAME>db&amp;web</HOSTNAME>\r\n"
                            "<USERNAME/>\r\n"
                            "<TRIGGER>\r\n"
                            "<TYPE>1</TYPE>\r\n"
                            "<INDEX>0</INDEX>\r\n"
                            "</TRIGGER>\r\n"
                            "<NOTIFICATION>\r\n"
                            "<EMAILADDR/>\r\n"
                            "</NOTIFICATION>\r\n"
                            "</HOST>\r\n"
                            "</SESSION>\r\n");

    // What was written reads back with the same structure as the index built while writing.
    const std::string strBuilt = Dump(doc);
    EXPECT_EQ(strBuilt, "SESSION[]=\n"
                        " RULE[]=\n  ID[]=6f1c\n  TYPE[]=2\n"
                        " HOST[]=\n  HOSTNAME[]=db&web\n  USERNAME[]=\n"
                        "  TRIGGER[]=\n   TYPE[]=1\n   INDEX[]=0\n"
                        "  NOTIFICATION[]=\n   EMAILADDR[]=\n");
    // Parsing the written text back must give the same Dump, so the structure updated while
    // writing matches what a fresh parse builds.
    CXmlDocument copy;
    ASSERT_TRUE(copy.SetDoc(doc.GetDoc())) << copy.GetError();
    EXPECT_EQ(Dump(copy), strBuilt);
}

TEST(XmlDocument, SiblingsAfterTheMainPosition)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.AddElem("ROOT"));
    ASSERT_TRUE(doc.AddChildElem("A"));
    ASSERT_TRUE(doc.IntoElem());
    // After IntoElem the main position is A, so AddElem adds C as A's next sibling inside ROOT and
    // moves the main position to C.
    ASSERT_TRUE(doc.AddElem("C", "3"));
    EXPECT_EQ(doc.GetTagName(), "C");
    EXPECT_EQ(doc.GetDoc(), "<ROOT>\r\n<A/>\r\n<C>3</C>\r\n</ROOT>\r\n");
    // A second root is refused, with or without a main position.
    doc.ResetPos();
    // After ResetPos, AddElem would add a second root; at the root it would add a sibling of the
    // root. Both are refused and leave the text as it was.
    EXPECT_FALSE(doc.AddElem("OTHER"));
    ASSERT_TRUE(doc.FindElem("ROOT"));
    EXPECT_FALSE(doc.AddElem("OTHER"));
    EXPECT_EQ(doc.GetDoc(), "<ROOT>\r\n<A/>\r\n<C>3</C>\r\n</ROOT>\r\n");
}

TEST(XmlDocument, EscapesDataAndAttributes)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.AddElem("R", "a<b & c"));
    ASSERT_TRUE(doc.SetAttrib("q", "say \"hi\" & 'bye' <now>"));
    // In data, < and & are escaped; in an attribute value, both kinds of quote, <, > and & are
    // escaped. The getters return the unescaped text, and parsing the output back gives the same
    // values.
    EXPECT_EQ(
        doc.GetDoc(),
        "<R q=\"say &quot;hi&quot; &amp; &apos;bye&apos; &lt;now&gt;\">a&lt;b &amp; c</R>\r\n");
    EXPECT_EQ(doc.GetData(), "a<b & c");
    EXPECT_EQ(doc.GetAttrib("q"), "say \"hi\" & 'bye' <now>");

    CXmlDocument copy;
    ASSERT_TRUE(copy.SetDoc(doc.GetDoc()));
    ASSERT_TRUE(copy.FindElem("R"));
    EXPECT_EQ(copy.GetData(), "a<b & c");
    EXPECT_EQ(copy.GetAttrib("q"), "say \"hi\" & 'bye' <now>");
}

TEST(XmlDocument, ReadingUnescapesOnlyTheFiveEntities)
{
    struct SCase
    {
        const char* pszEscaped;
        const char* pszText;
    };
    const SCase arrCases[] = {
        {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
        {"&#60;&foo;&", "&#60;&foo;&"},
        {"&amp;lt;", "&lt;"},
        {"&lt", "&lt"},
        {"a'b\"c", "a'b\"c"},
    };
    for (const SCase& c : arrCases)
    {
        // Only the five named entities are replaced. Character references, unknown names, a bare &
        // and an entity without its semicolon stay as written. Unescaping runs once, so &amp;lt;
        // gives &lt;. The same rule holds through SetDoc and GetData.
        EXPECT_EQ(CXmlDocument::Unescape(c.pszEscaped), c.pszText) << c.pszEscaped;
        CXmlDocument doc;
        ASSERT_TRUE(doc.SetDoc(std::string("<A>") + c.pszEscaped + "</A>"));
        ASSERT_TRUE(doc.FindElem());
        EXPECT_EQ(doc.GetData(), c.pszText) << c.pszEscaped;
    }
}

TEST(XmlDocument, CdataIsLiteralAndCommentsAreSkipped)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetDoc("<?xml version=\"1.0\"?>\r\n"
                           "<!DOCTYPE session>\r\n"
                           "<!-- saved by hand -->\r\n"
                           "<R>\r\n"
                           "<A><![CDATA[<b>&amp;</b>]]></A>\r\n"
                           "<B>x<![CDATA[<]]>y<!-- note -->z<?pi data?></B>\r\n"
                           "<!-- between -->\r\n"
                           "<C  a = 'single' >text</C>\r\n"
                           "</R>\r\n"
                           "<!-- trailer -->"))
        << doc.GetError();
    // The declaration, the DOCTYPE and the comments around the root are skipped. CDATA content is
    // taken as written, without unescaping. B's data joins its text and CDATA, while the comment
    // and processing instruction inside it add nothing, giving x<yz. Spaces around = and single
    // quotes are accepted in attributes.
    ASSERT_TRUE(doc.FindElem("R"));
    ASSERT_TRUE(doc.FindChildElem("A"));
    EXPECT_EQ(doc.GetChildData(), "<b>&amp;</b>");
    ASSERT_TRUE(doc.FindChildElem());
    EXPECT_EQ(doc.GetChildTagName(), "B");
    EXPECT_EQ(doc.GetChildData(), "x<yz");
    ASSERT_TRUE(doc.FindChildElem());
    EXPECT_EQ(doc.GetChildData(), "text");
    EXPECT_EQ(doc.GetChildAttrib("a"), "single");
    EXPECT_FALSE(doc.FindChildElem());
    EXPECT_EQ(doc.GetData(), ""); // an element with children has no data
}

TEST(XmlDocument, AttributesAreFoundByExactName)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetDoc("<A ab=\"1\" b=\"2\" c=3 d='x\"y' flag e = \"5\"/>"));
    ASSERT_TRUE(doc.FindElem());
    // Names are compared whole and with case, so "b" is not found inside "ab" and "B" finds
    // nothing. Unquoted and single-quoted values are read. An attribute written without a value
    // reads as empty, just like a missing one.
    EXPECT_EQ(doc.GetAttrib("b"), "2");
    EXPECT_EQ(doc.GetAttrib("ab"), "1");
    EXPECT_EQ(doc.GetAttrib("c"), "3");
    EXPECT_EQ(doc.GetAttrib("d"), "x\"y");
    EXPECT_EQ(doc.GetAttrib("e"), "5");
    EXPECT_EQ(doc.GetAttrib("B"), "");
    EXPECT_EQ(doc.GetAttrib("flag"), "");
    EXPECT_EQ(doc.GetAttrib("missing"), "");

    // Setting an existing attribute replaces its value instead of adding a duplicate.
    ASSERT_TRUE(doc.SetAttrib("b", "<new>"));
    // SetAttrib replaces the value in place, escaped, and keeps the other attributes' quoting and
    // spacing. AddAttrib appends at the end in double quotes, writing an integer in decimal.
    ASSERT_TRUE(doc.AddAttrib("f", 7));
    EXPECT_EQ(doc.GetDoc(), "<A ab=\"1\" b=\"&lt;new&gt;\" c=3 d='x\"y' flag e = \"5\" f=\"7\"/>");
    EXPECT_EQ(doc.GetAttrib("b"), "<new>");
    CXmlDocument copy;
    ASSERT_TRUE(copy.SetDoc(doc.GetDoc()));
    ASSERT_TRUE(copy.FindElem());
    EXPECT_EQ(copy.GetAttrib("f"), "7");
}

TEST(XmlDocument, FindChildElemContinuesAfterTheChildPosition)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetDoc("<R><TYPE>1</TYPE><X/><TYPE>2</TYPE><type>3</type></R>"));
    // Without a main position the root is found first.
    ASSERT_TRUE(doc.FindChildElem("TYPE"));
    EXPECT_EQ(doc.GetTagName(), "R");
    EXPECT_EQ(doc.GetChildData(), "1");
    // Each search starts after the current child position, so this call passes the first TYPE and
    // X and lands on the second TYPE.
    ASSERT_TRUE(doc.FindChildElem("TYPE"));
    EXPECT_EQ(doc.GetChildData(), "2");
    EXPECT_FALSE(doc.FindChildElem("TYPE")); // names are case-sensitive
    EXPECT_EQ(doc.GetChildData(), "2");      // a failed search changes nothing
}

TEST(XmlDocument, IntoAndOutOfElements)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetDoc("<R><A><A1/></A><B/></R>"));
    EXPECT_FALSE(doc.OutOfElem()); // no main position
    ASSERT_TRUE(doc.FindElem("R"));
    EXPECT_FALSE(doc.OutOfElem()); // already at the top
    ASSERT_TRUE(doc.IntoElem());   // finds the first child itself
    EXPECT_EQ(doc.GetTagName(), "A");
    EXPECT_EQ(doc.GetDepth(), 1);
    ASSERT_TRUE(doc.IntoElem());
    EXPECT_EQ(doc.GetTagName(), "A1");
    EXPECT_EQ(doc.GetDepth(), 2);
    EXPECT_FALSE(doc.IntoElem()); // no children
    ASSERT_TRUE(doc.OutOfElem());
    EXPECT_EQ(doc.GetTagName(), "A");
    EXPECT_EQ(doc.GetChildTagName(), "A1");
    // FindElem searches among the siblings of the main position, so from A it finds B.
    ASSERT_TRUE(doc.FindElem("B"));
    EXPECT_EQ(doc.GetChildTagName(), ""); // reset by FindElem
    // After OutOfElem the child position is the element just left, B here, and the depth drops
    // back to 0.
    ASSERT_TRUE(doc.OutOfElem());
    EXPECT_EQ(doc.GetTagName(), "R");
    EXPECT_EQ(doc.GetChildTagName(), "B");
    EXPECT_EQ(doc.GetDepth(), 0);
    EXPECT_FALSE(doc.FindElem("R")); // no sibling after the root
}

TEST(XmlDocument, AddsIntoParsedTextWithoutLineEnds)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetDoc("<R><A/><B>b</B></R>"));
    ASSERT_TRUE(doc.FindElem("R"));
    // Parsed text keeps its original layout. Each added element gets a line of its own, with CR LF
    // before and after it, while the untouched text between existing tags keeps no line ends. C
    // goes after the last child B, and the child position stays on C.
    ASSERT_TRUE(doc.AddChildElem("C", "c"));
    EXPECT_EQ(doc.GetChildTagName(), "C");
    EXPECT_FALSE(doc.FindChildElem()); // C is the last child
    doc.ResetPos();
    ASSERT_TRUE(doc.FindChildElem("A"));
    ASSERT_TRUE(doc.IntoElem());
    // AddChildElem opens the empty <A/> into a tag pair, as in a written document. AddElem then
    // puts A2 right after A's end tag.
    ASSERT_TRUE(doc.AddChildElem("A1"));
    ASSERT_TRUE(doc.AddElem("A2"));
    EXPECT_EQ(doc.GetDoc(), "<R><A>\r\n<A1/>\r\n</A>\r\n<A2/>\r\n<B>b</B>\r\n<C>c</C>\r\n</R>");

    // The structure kept through these insertions must match a fresh parse of the resulting text.
    const std::string strBuilt = Dump(doc);
    CXmlDocument copy;
    ASSERT_TRUE(copy.SetDoc(doc.GetDoc())) << copy.GetError();
    EXPECT_EQ(Dump(copy), strBuilt);
}

TEST(XmlDocument, FirstChildOfAnOpenElement)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetDoc("<R>\r\n</R>\r\n"));
    ASSERT_TRUE(doc.FindElem());
    ASSERT_TRUE(doc.AddChildElem("A"));
    // A first child goes directly after the start tag. When a line break already follows the start
    // tag, the child uses that line and adds no blank one.
    EXPECT_EQ(doc.GetDoc(), "<R>\r\n<A/>\r\n</R>\r\n");

    ASSERT_TRUE(doc.SetDoc("<R>text</R>"));
    ASSERT_TRUE(doc.FindElem());
    ASSERT_TRUE(doc.AddChildElem("A"));
    // Before text, the child is followed by CR LF, so the text keeps its place after it.
    EXPECT_EQ(doc.GetDoc(), "<R>\r\n<A/>\r\ntext</R>");
}

TEST(XmlDocument, RootGoesOnALineAfterLeadingMarkup)
{
    CXmlDocument doc;
    // SetDoc fails when the text holds no element, here only a declaration, but the text is kept.
    // AddElem then appends the root on a new line after it, and the result parses.
    EXPECT_FALSE(doc.SetDoc("<?xml version=\"1.0\"?>"));
    ASSERT_TRUE(doc.AddElem("R", "x"));
    EXPECT_EQ(doc.GetDoc(), "<?xml version=\"1.0\"?>\r\n<R>x</R>\r\n");
    CXmlDocument copy;
    EXPECT_TRUE(copy.SetDoc(doc.GetDoc()));
}

TEST(XmlDocument, RefusesWhatWouldBreakTheDocument)
{
    CXmlDocument doc;
    // On an empty document, AddChildElem and SetAttrib have no main position to work on. Names
    // that are empty or hold a space, a tab, markup characters, =, a quote or & are refused. Each
    // refusal leaves the text unchanged.
    EXPECT_FALSE(doc.AddChildElem("A")); // no main position
    EXPECT_FALSE(doc.SetAttrib("a", "1"));
    for (const char* pszName : {"", "a b", "a<b", "a>b", "a/b", "a=b", "a\"b", "a&b", "a\tb"})
        EXPECT_FALSE(doc.AddElem(pszName)) << pszName;
    EXPECT_EQ(doc.GetDoc(), "");
    ASSERT_TRUE(doc.AddElem("A"));
    EXPECT_FALSE(doc.SetAttrib("x y", "1"));
    EXPECT_FALSE(doc.AddChildElem("b c"));
    EXPECT_EQ(doc.GetDoc(), "<A/>\r\n");
}

TEST(XmlDocument, EachParseErrorHasItsText)
{
    struct SCase
    {
        const char* pszDoc;
        const char* pszError;
    };
    const SCase arrCases[] = {
        {"", "Element tag not found"},
        {"just text", "Element tag not found"},
        {"<?xml version=\"1.0\"?>\r\n<!-- only -->", "Element tag not found"},
        {"<?xml version", "End of tag not found"},
        {"<A><!-- open </A>", "End of tag not found"},
        {"<A><![CDATA[x</A>", "End of tag not found"},
        {"<!DOCTYPE x", "End of tag not found"},
        {"<\"A\">", "Tag starts with quote"},
        {"<'A'/>", "Tag starts with quote"},
        {"<A x=\"1", "Abrupt end within tag"},
        {"<A x=\"1\"", "Abrupt end within tag"},
        {"<", "Abrupt end within tag"},
        {"<A <B/>", "Abrupt end within tag"},
        {"<A>text", "End tag of A element not found"},
        {"<A><B></B>", "End tag of A element not found"},
        {"<A><B></A>", "Expecting end tag of element B"},
        {"<A><B></C>", "End tag does not correspond to B"},
        {"<A></A", "End tag not completed for element A"},
        {"<A></A x>", "End tag not completed for element A"},
        {"</A>", "End tag A without start tag"},
        {"<A/></B>", "End tag B without start tag"},
        {"<>", "Tag name not found"},
        {"< A/>", "Tag name not found"},
    };
    for (const SCase& c : arrCases)
    {
        CXmlDocument doc;
        // Each malformed text gives its own fixed message, IsWellFormed turns false, and GetDoc
        // still returns the text exactly as given. The messages distinguish: a missing tag; an
        // unclosed comment, CDATA or declaration; a quote where a name should start; a tag cut
        // off; an element never closed; a wrong end tag; an end tag left incomplete; a stray end
        // tag; and a missing name.
        EXPECT_FALSE(doc.SetDoc(c.pszDoc)) << c.pszDoc;
        EXPECT_FALSE(doc.IsWellFormed());
        EXPECT_EQ(doc.GetError(), c.pszError) << c.pszDoc;
        EXPECT_EQ(doc.GetDoc(), c.pszDoc);
    }
}

TEST(XmlDocument, WellFormedVariants)
{
    // Space before /> or > in start and end tags is accepted, as are several top-level elements
    // and > or / inside a quoted attribute value. Each gives empty error text.
    for (const char* pszDoc : {"<A/>", "<A />", "<A></A>", "<A></A >", "<A>\n<B/>\n</A>\n",
                               "<A/><B/>", "<A x='>'/>", "<A x=\"a/\"></A>"})
    {
        CXmlDocument doc;
        EXPECT_TRUE(doc.SetDoc(pszDoc)) << pszDoc << ": " << doc.GetError();
        EXPECT_EQ(doc.GetError(), "");
    }
    // Every slash of an empty tag goes when it is opened, or it would still read as empty.
    for (const char* pszDoc : {"<A x=a//>", "<A x=a / />"})
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.SetDoc(pszDoc));
        ASSERT_TRUE(doc.FindElem());
        ASSERT_TRUE(doc.AddChildElem("B"));
        // Opening the element strips each slash, and the spaces around them, from the end of the
        // start tag, giving <A x=a> in both cases. The attribute then reads as a, so the slashes
        // were never part of its value.
        EXPECT_EQ(doc.GetDoc(), "<A x=a>\r\n<B/>\r\n</A>\r\n");
        EXPECT_EQ(doc.GetAttrib("x"), "a");
    }

    CXmlDocument doc;
    ASSERT_TRUE(doc.SetDoc("<A x=\"a/\"></A>"));
    ASSERT_TRUE(doc.FindElem());
    ASSERT_TRUE(doc.AddChildElem("B")); // not mistaken for an empty element
    // The slash inside the quoted value belongs to the value, so the start tag is left as it was
    // and the child goes before the existing end tag.
    EXPECT_EQ(doc.GetDoc(), "<A x=\"a/\">\r\n<B/>\r\n</A>");
}

TEST(XmlDocument, MalformedDocumentKeepsWhatParsed)
{
    CXmlDocument doc;
    EXPECT_FALSE(doc.SetDoc("<SESSION version=\"001\">\r\n"
                            "<RULE>\r\n<ID>r1</ID>\r\n</RULE>\r\n"
                            "<HOST>\r\n<HOSTNAME>h1</HOSTNAME>\r\n<USERNA"));
    EXPECT_EQ(doc.GetError(), "Abrupt end within tag");
    // Elements parsed before the error stay reachable with their data and attributes. Only the
    // element cut off inside its tag is missing.
    ASSERT_TRUE(doc.FindElem("SESSION"));
    EXPECT_EQ(doc.GetAttrib("version"), "001");
    ASSERT_TRUE(doc.FindChildElem("RULE"));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.FindChildElem("ID"));
    EXPECT_EQ(doc.GetChildData(), "r1");
    ASSERT_TRUE(doc.OutOfElem());
    ASSERT_TRUE(doc.FindChildElem("HOST"));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.FindChildElem("HOSTNAME"));
    EXPECT_EQ(doc.GetChildData(), "h1");
    EXPECT_FALSE(doc.FindChildElem("USERNAME"));

    // An element cut off before its end tag reads as empty, not as a truncated value.
    EXPECT_FALSE(doc.SetDoc("<A><B>1234"));
    ASSERT_TRUE(doc.FindChildElem("B"));
    // B's end is unknown, so GetChildData gives empty text rather than 1234.
    EXPECT_EQ(doc.GetChildData(), "");
    // Nothing can be placed inside or after an element whose end is unknown.
    EXPECT_FALSE(doc.AddChildElem("C"));
    ASSERT_TRUE(doc.IntoElem());
    EXPECT_FALSE(doc.AddElem("C"));
    EXPECT_FALSE(doc.AddChildElem("C"));
    EXPECT_EQ(doc.GetDoc(), "<A><B>1234");
}

TEST(XmlDocument, DeepNestingIsAnErrorNotACrash)
{
    const int nLimit = CXmlDocument::kMaxDepth;
    std::string strOk;
    for (int i = 0; i < nLimit; ++i)
        strOk += "<a>";
    for (int i = 0; i < nLimit; ++i)
        strOk += "</a>";
    CXmlDocument doc;
    // Exactly kMaxDepth nested elements still parse.
    EXPECT_TRUE(doc.SetDoc(strOk)) << doc.GetError();

    std::string strDeep;
    for (int i = 0; i < 200000; ++i)
        strDeep += "<a>";
    EXPECT_FALSE(doc.SetDoc(strDeep));
    EXPECT_EQ(doc.GetError(), "Elements nested deeper than 256 levels");
    // Each <a> is three bytes long, so the offset 3 * kMaxDepth is the start of the first tag past
    // the limit.
    EXPECT_EQ(doc.GetErrorOffset(), static_cast<size_t>(3 * nLimit));
}

TEST(XmlDocument, SizeAndElementCountAreBounded)
{
    CXmlDocument doc;
    std::string strHuge = "<A>";
    strHuge.append(CXmlDocument::kMaxDocumentSize, 'x');
    strHuge += "</A>";
    // kMaxDocumentSize bytes of data plus the tags go past the size limit, whose value appears in
    // the message.
    EXPECT_FALSE(doc.SetDoc(strHuge));
    EXPECT_EQ(doc.GetError(), "Document exceeds 16777216 bytes");

    std::string strMany = "<R>";
    // The loop adds kMaxElements + 1 empty children, already over the limit before the root is
    // counted.
    for (size_t i = 0; i <= CXmlDocument::kMaxElements; ++i)
        strMany += "<a/>";
    strMany += "</R>";
    EXPECT_FALSE(doc.SetDoc(strMany));
    EXPECT_EQ(doc.GetError(), "Document exceeds 1048576 elements");
}

TEST(XmlDocument, IntegersReadAsTheirLeadingNumber)
{
    struct SCase
    {
        const char* pszText;
        int nValue;
    };
    const SCase arrCases[] = {
        {"42", 42},
        {"001", 1},
        {"002", 2},
        {" -7x", -7},
        {"+5", 5},
        {"abc", 0},
        {"", 0},
        {"- 3", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    // ToInt skips leading whitespace, takes one optional sign and the digits right after it, and
    // stops at the first non-digit. With no digits, as after a sign followed by a space, the
    // result is 0. Values out of range clamp to INT_MAX or INT_MIN.
    for (const SCase& c : arrCases)
        EXPECT_EQ(CXmlDocument::ToInt(c.pszText), c.nValue) << c.pszText;

    CXmlDocument doc;
    ASSERT_TRUE(doc.AddElem("N", -5));
    EXPECT_EQ(doc.GetDoc(), "<N>-5</N>\r\n");
    // A negative integer given to AddElem is written with its sign and reads back through GetData
    // and ToInt.
    EXPECT_EQ(CXmlDocument::ToInt(doc.GetData()), -5);
}
