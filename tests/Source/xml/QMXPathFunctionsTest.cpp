// XPath queries through the loaded plug-in, compared with xmllint --xpath on the same documents.
#include "HttpPeer.h"
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "QMStackTestSupport.h"
#include "QMXMLTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using qmtest::Boolean;
using qmtest::Call;
using qmtest::LastError;
using qmtest::ReadBytes;
using qmtest::Text;

std::string Fixture(const std::string& name) { return qmtest::FixturePath("xml/xslt/" + name); }

// xmllint's answer for `expression` over a fixture (standard error too when `withErrors`).
std::string Xmllint(const std::string& expression, const std::string& file, bool withErrors = false) {
    // The command goes through a shell, with the expression in double quotes and the file in
    // single quotes. Expressions may therefore use single quotes, but not double quotes, dollar
    // signs or backticks.
    return qmtest::RunTool("xmllint --nonet --xpath \"" + expression + "\" '" + file + "'" +
                           (withErrors ? " 2>&1" : " 2>/dev/null"))
        .output;
}

// Brings an answer into the shape of xmllint's output: the CR between values becomes a line feed
// and one more ends the last value, so "a\rb" becomes "a\nb\n". An empty answer stays empty,
// without a line end.
std::string Lines(std::string values) {
    for (char& c : values) {
        if (c == '\r') c = '\n';
    }
    return values.empty() ? values : values + "\n";
}

// Pairs of prefix=URI separated by spaces, the form in which the functions take their namespace
// list.
const char kDefaultAndPrices[] = "d=urn:example:default p=urn:example:prices";

// The string value of an answer, as xmllint prints it (xmllint declares no prefixes, so the
// expressions here name elements through local-name()).
TEST(XPath, AnswersAsTextAreThoseOfXmllint) {
    const std::string xml = ReadBytes(Fixture("catalogue.xml"));
    // Covers strings, numbers and booleans. The last two check the special numbers: 1 div 0 is
    // Infinity, and 0 div 0 is NaN, which concat turns into text.
    const char* expressions[] = {
        "string(//*[local-name()='name'])",
        "string(//*[local-name()='item'][2]/@code)",
        "count(//*[local-name()='item'])",
        "sum(//*[local-name()='price'])",
        "boolean(//*[local-name()='item'][@code='b2'])",
        "boolean(//*[local-name()='nothing'])",
        "1 div 0",
        "concat('x', 0 div 0)",
    };
    for (const char* expression : expressions) {
        SCOPED_TRACE(expression);
        const auto r = Call("QM_XPath", {Text(xml), Text(expression)});
        EXPECT_EQ(r.rc, 0);
        // xmllint ends its output with a line feed that the function's answer does not have, so
        // one is added before comparing.
        EXPECT_EQ(r.text() + "\n", Xmllint(expression, Fixture("catalogue.xml")));
    }
}

TEST(XPath, EveryNodesTextIsThatOfXmllintJoinedWithCR) {
    const std::string xml = ReadBytes(Fixture("catalogue.xml"));
    for (const char* expression : {"//*[local-name()='name']/text()", "//@code", "//*[local-name()='price']/text()"}) {
        SCOPED_TRACE(expression);
        std::string expected = Xmllint(expression, Fixture("catalogue.xml"));
        // xmllint prints attributes as name="value".
        std::string values;
        // Takes the bare values out of xmllint's attribute output. In ' code="a1"' the match is at
        // 1, the value starts 6 characters later at 7, and the closing quote is at 9, which leaves
        // 9 - 1 - 6 = 2 characters, "a1". The search then goes on from the closing quote.
        for (std::string::size_type at = 0; (at = expected.find("code=\"", at)) != std::string::npos;) {
            const std::string::size_type end = expected.find('"', at + 6);
            values += expected.substr(at + 6, end - at - 6) + "\n";
            at = end;
        }
        // Output without a code attribute, as for the text() expressions, leaves values empty and
        // is compared unchanged.
        if (!values.empty()) expected = values;
        EXPECT_EQ(Lines(Call("QM_XPathAll", {Text(xml), Text(expression)}).text()), expected);
    }
}

TEST(XPath, ModesAndNamespaces) {
    const std::string xml = ReadBytes(Fixture("catalogue.xml"));
    struct Case {
        const char* function;
        const char* expression;
        // The optional arguments after the document and the expression: the namespace list, then a
        // flag that, when false, asks for markup in place of text.
        std::vector<qmhost::Value> more;
        std::string expected;
    };
    // QM_XPath answers for the first node, QM_XPathAll for all nodes joined with CR, in document
    // order: the union with p:price still starts with Lamp. As markup, an attribute keeps its
    // leading space, the item does not repeat namespace declarations made above it, and a number
    // has no markup, so the answer is empty. An unprefixed name means no namespace, so "//name"
    // finds nothing.
    const Case cases[] = {
        {"QM_XPath", "//d:item/d:name", {Text(kDefaultAndPrices)}, "Lamp"},
        {"QM_XPath",
         "//d:item[3]",
         {Text(kDefaultAndPrices), Boolean(false)},
         "<item code=\"c3\">\n  <name>Tisch für zwei</name>\n  <p:price>99.99</p:price>\n</item>"},
        {"QM_XPath", "//d:item/@code", {Text(kDefaultAndPrices), Boolean(false)}, " code=\"a1\""},
        {"QM_XPath", "count(//d:item)", {Text(kDefaultAndPrices), Boolean(false)}, ""},
        {"QM_XPath", "//d:nothing", {Text(kDefaultAndPrices), Boolean(false)}, ""},
        {"QM_XPath", "//p:price", {Text("   d=urn:example:default     p=urn:example:prices  ")}, "12.5"},
        {"QM_XPath", "string(//d:name[../p:price > 50])", {Text(kDefaultAndPrices)}, "Tisch für zwei"},
        {"QM_XPathAll", "//d:name", {Text(kDefaultAndPrices)}, "Lamp\rChair\rTisch für zwei"},
        {"QM_XPathAll", "//p:price | (//d:name)[1]", {Text(kDefaultAndPrices)}, "Lamp\r12.5\r40\r99.99"},
        {"QM_XPathAll", "count(//d:item)", {Text(kDefaultAndPrices)}, "3"},
        {"QM_XPathAll", "//d:nothing", {Text(kDefaultAndPrices)}, ""},
        {"QM_XPathAll", "//d:name = 'Chair'", {Text(kDefaultAndPrices)}, "true"},
        // The pairs before one without "=" are registered, the rest are not.
        {"QM_XPath", "//d:name", {Text("d=urn:example:default broken p=urn:example:prices")}, "Lamp"},
        {"QM_XPath",
         "//p:price",
         {Text("d=urn:example:default broken p=urn:example:prices")},
         "Undefined namespace prefix\n"},
        {"QM_XPath", "//d:name", {}, "Undefined namespace prefix\n"},
        {"QM_XPath", "//name", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.expression);
        std::vector<qmhost::Value> args{Text(xml), Text(c.expression)};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const auto r = Call(c.function, args);
        // This holds for the undefined prefixes too: the call succeeds, and the message is its
        // answer.
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(LastError(), 0);
        EXPECT_EQ(r.text(), c.expected);
    }
}

// A failure answers libxml2's message (the one xmllint prints) and records no error.
TEST(XPath, FailuresAnswerLibxml2sMessage) {
    struct Case {
        std::string xml;
        const char* expression;
        const char* message;
    };
    const Case cases[] = {
        // The last of several messages.
        {"<a><b></a>", "//b", "Premature end of data in tag a line 1\n"},
        {"<a><b>", "//b", "Premature end of data in tag b line 1\n"},
        {"<a/>", "//b[", "Invalid expression\n"},
        {"<a/>", "nosuch(1)", "Unregistered function\n"},
        {"", "//b", "Document is empty\n"},
    };
    qmtest::TempFolder temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // Both functions must give the same message, whether the document or the expression is at
        // fault.
        for (const char* function : {"QM_XPath", "QM_XPathAll"}) {
            const auto r = Call(function, {Text(c.xml), Text(c.expression)});
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(LastError(), 0);
            EXPECT_EQ(r.text(), c.message);
        }
        // xmllint reads its document from a file, so the text is written out first, overwriting
        // that of the previous case.
        qmtest::WriteBytes(temp / "doc.xml", c.xml);
        // Drops the final line feed, because xmllint surrounds the message with text of its own
        // and the search is for the words alone.
        const std::string message(c.message, std::strlen(c.message) - 1);
        EXPECT_NE(Xmllint(c.expression, temp / "doc.xml", true).find(message), std::string::npos);
    }
}

// Host text is UTF-8 whatever encoding its declaration names.
TEST(XPath, TextIsReadAsUTF8WhateverItDeclares) {
    // The bytes of the text are UTF-8 although the declaration says otherwise. If the declaration
    // were followed, each two-byte letter such as "ü" would be read as two characters.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Grüße</a>";
    EXPECT_EQ(Call("QM_XPath", {Text(xml), Text("/a")}).text(), "Grüße");
    EXPECT_EQ(Call("QM_XPath", {Text(xml), Text("/a"), Text(""), Boolean(false)}).text(), "<a>Grüße</a>");
    EXPECT_EQ(Call("QM_XPathAll", {Text(xml), Text("/a/text()")}).text(), "Grüße");
}

// What a query answers never depends on what ran on the thread before.
TEST(XPath, AnswersAreTheSameOnAFreshThreadAndAfterATransformation) {
    // A malformed document, an undefined prefix and a query that succeeds, so that both messages
    // and results are compared.
    const std::vector<qmhost::Value> queries[] = {
        {Text("<a><b>1</b>"), Text("//b"), Text(""), Boolean(false)},
        {Text("<a><b>1</b></a>"), Text("//c:b"), Text(""), Boolean(false)},
        {Text("<a><b>1</b></a>"), Text("//b"), Text(""), Boolean(false)},
    };
    for (const auto& query : queries) {
        std::string fresh;
        // Joined at once, so fresh is complete before it is read and no two queries run at the
        // same time.
        std::thread([&] { fresh = Call("QM_XPath", query).text(); }).join();
        std::string after;
        std::thread([&] {
            // The broken stylesheet makes the transformation fail on this very thread just before
            // the query. libxml2 keeps its last error per thread, so a leftover from it could
            // otherwise show in the answer.
            Call("QM_XSLT_ApplyInMemory", {Text("<x/>"), Text("<broken")});
            after = Call("QM_XPath", query).text();
        }).join();
        EXPECT_EQ(fresh, after);
        // A third run, on the test's own thread, which has already served other calls.
        EXPECT_EQ(Call("QM_XPath", query).text(), fresh);
    }
}

// Queries over one text reuse its parse; a different text of the same length is parsed anew.
TEST(XPath, EveryQueryAnswersForTheTextItIsGiven) {
    // The order matters: a change at equal length, a return to the earlier text, an immediate
    // repeat, and finally another element name. The expected value is the character at index 3,
    // just after the three-character start tag.
    for (const char* xml : {"<a>1</a>", "<a>2</a>", "<a>1</a>", "<a>1</a>", "<b>3</b>"}) {
        EXPECT_EQ(Call("QM_XPath", {Text(xml), Text("string(/*)")}).text(), std::string(xml).substr(3, 1));
    }
}

// Host threads are not the plug-in's: their stack may be small, the expression nested deeply.
TEST(XPath, DeeplyNestedExpressionsOnASmallHostStack) {
    // libxml2 evaluates a sum of 4,000 terms 4,000 calls deep.
    std::string expression = "count(/a/b)";
    // One term is there already and the loop adds 3,999. Each of the 4,000 counts the two b
    // elements, hence the expected 8000.
    for (int i = 1; i < 4000; ++i) expression += "+count(/a/b)";
    const std::string deepest = qmtest::Nested(2048, "b", "x");
    std::vector<std::string> answers;
    // Only the calls run on the small stack; the answers are collected by reference and checked
    // afterwards on the normal one.
    qmtest::OnSmallStack(qmtest::kHostThreadStack, [&] {
        answers.push_back(Call("QM_XPath", {Text("<a><b/><b/></a>"), Text(expression)}).text());
        answers.push_back(Call("QM_XPath", {Text(deepest), Text("/b"), Text(""), Boolean(false)}).text());
    });
    // Shows that both calls came back, and has to precede the indexing below.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], "8000");
    std::size_t opened = 0;
    // Counts start tags only, as "</b>" does not contain "<b>". Moving on by one after each match
    // keeps the search from finding the same tag again.
    for (std::size_t at = 0; (at = answers[1].find("<b>", at)) != std::string::npos; ++at) ++opened;
    EXPECT_EQ(opened, 2048u);
}

TEST(XPath, ExternalEntitiesAndDTDsAreNeverFetched) {
    qmtest::HttpPeer peer;
    const std::string url = peer.Url("/echo");
    // One document names the address in an external entity that it uses, the other as its external
    // DTD.
    for (const std::string& xml :
         {"<!DOCTYPE a [<!ENTITY e SYSTEM '" + url + "'>]><a>&e;</a>", "<!DOCTYPE a SYSTEM '" + url + "'><a/>"}) {
        Call("QM_XPath", {Text(xml), Text("string(/a)")});
        Call("QM_XPathAll", {Text(xml), Text("/a")});
        // Repeated on a new thread, so that the result does not rest on state the test's own
        // thread already holds.
        std::thread([&] { Call("QM_XPath", {Text(xml), Text("/a"), Text(""), Boolean(false)}); }).join();
    }
    // The answers themselves are ignored: what counts is that the peer, whose address both
    // documents name, logged no request.
    EXPECT_EQ(peer.Log(), "");
}

}  // namespace
