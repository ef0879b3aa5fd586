// The one gatherer of libxml2's and libxslt's messages: whole characters, a bound, scopes that
// nest and close in any order, the thread's own handlers given back.
#include "QMXMLMessages.h"

#include <gtest/gtest.h>
#include <libxml/globals.h>
#include <libxml/parser.h>

#include <memory>
#include <string>

namespace {

TEST(XMLMessages, PiecesKeepWholeCharactersAtBothEnds) {
    QMXMLMessageScope messages;
    // A context line cut by byte count: the tail of one character before, the head of one after.
    GatherXMLText("\xA9" "caf\xC3\xA9 \xE2\x82", 9);
    GatherXMLText("|x\xFFy\xC3\xA9\n", 7);
    GatherXMLMessage(nullptr, "%s%d\n", "\x82\xAC" "n", 1);
    EXPECT_EQ(messages.Take(), "caf\xC3\xA9 |x\\xffy\xC3\xA9\nn1\n");
    EXPECT_TRUE(messages.Empty());
}

TEST(XMLMessages, AScopeKeepsAMebibyteAndSaysOnceThatItLeftTheRestOut) {
    QMXMLMessageScope messages;
    const std::string line(1023, 'm');
    for (int i = 0; i < 2000; ++i) GatherXMLMessage(nullptr, "%s\n", line.c_str());
    const std::string kept = messages.Take();
    const std::string note = "(further messages left out)\n";
    EXPECT_LE(kept.size(), kGatheredBytes + note.size());
    EXPECT_EQ(kept.compare(kept.size() - note.size(), note.size(), note), 0);
    EXPECT_EQ(kept.find(note), kept.size() - note.size());
    EXPECT_FALSE(messages.Lost());
}

TEST(XMLMessages, TheInnermostScopeGathersAndScopesCloseInAnyOrder) {
    const xmlGenericErrorFunc before = xmlGenericError;
    auto outer = std::make_unique<QMXMLMessageScope>();
    auto inner = std::make_unique<QMXMLMessageScope>();
    GatherXMLText("first\n", 6);
    outer.reset();
    // libxml2's own messages come to the scope too.
    xmlFreeDoc(xmlReadMemory("<a>", 3, nullptr, nullptr, 0));
    EXPECT_EQ(inner->Take().rfind("first\nEntity: line 1: parser error : ", 0), 0u);
    inner.reset();
    EXPECT_EQ(xmlGenericError, before);
}

}  // namespace
