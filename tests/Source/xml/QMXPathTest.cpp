// The XPath helpers whose answers the functions do not show: namespace registration and the
// error report.
#include "QMXMLMessages.h"
#include "QMXPath.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

#include <string>

namespace {

TEST(RegisterNamespaces, AnswersWhetherEveryPairWasRegistered) {
    struct Case {
        const char* list;
        int answer;
        const char* registered;  // the prefixes that must then resolve
        const char* missing;     // one that must not ("" for none)
    };
    const Case cases[] = {
        {"a=urn:a b=urn:b", 0, "a b", ""},
        {"   a=urn:a      b=urn:b   ", 0, "a b", ""},
        {"", 0, "", ""},
        // The text before the next "=" is the prefix: "broken b" is registered, "b" is not.
        {"a=urn:a broken b=urn:b", 0, "a", "b"},
        {"a=urn:a b", -1, "a", "b"},
    };
    xmlDocPtr doc = xmlReadMemory("<r/>", 4, nullptr, "UTF-8", 0);
    ASSERT_NE(doc, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        xmlXPathContextPtr context = xmlXPathNewContext(doc);
        EXPECT_EQ(RegisterNamespaces(context, BAD_CAST c.list), c.answer);
        for (const std::string prefix : {"a", "b"}) {
            const bool expected = std::string(c.registered).find(prefix) != std::string::npos;
            EXPECT_EQ(xmlXPathNsLookup(context, BAD_CAST prefix.c_str()) != nullptr, expected) << prefix;
        }
        if (*c.missing) {
            EXPECT_EQ(xmlXPathNsLookup(context, BAD_CAST c.missing), nullptr);
        }
        xmlXPathFreeContext(context);
    }
    xmlFreeDoc(doc);
}

TEST(ReportXMLErrors, NamesTheDocumentOnALineOfItsOwnAndEmptiesTheMessages) {
    struct Case {
        const char* address;
        const char* report;
    };
    const Case cases[] = {
        {"/data/doc.xml", "first\nsecond\nno result for /data/doc.xml\n"},
        {"", "first\nsecond\n"},
        {nullptr, "first\nsecond\n"},
    };
    for (const Case& c : cases) {
        QMXMLMessageScope messages;
        GatherXMLText("first\n", 6);
        GatherXMLMessage(nullptr, "%s\n", "second");
        EXPECT_EQ(ReportXMLErrors(c.address), c.report);
        EXPECT_TRUE(messages.Empty());
    }
}

}  // namespace
