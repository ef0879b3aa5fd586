// Parsing stays safe in every XML function: no entity or file fetched that the document should
// not reach, no pipe waited for, no message on the host's standard error, threads kept apart,
// deep and amplifying input refused.
#include "HttpPeer.h"
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "QMStackTestSupport.h"
#include "QMXMLFunctionsTestData.h"
#include "QMXMLTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace qmtest;

namespace {

// ------------------------------------------------------ parsing stays safe

// Every function given a document, on the thread that started the plug-in and on a fresh one.
std::vector<std::string> RunEveryFunction(const std::string& document, const std::string& schema,
                                          const std::string& folder) {
    // The document is used both as text and as a file. Callers pass the same folder for both
    // threads, so the paths in the results agree and the lists can be compared whole.
    WriteBytes(folder + "/doc.xml", document);
    std::vector<std::string> results;
    // One string holds the return code, the last error and the text, so a difference in any of
    // them shows. The last error is read before the next call can change it.
    auto record = [&](const qmhost::CallResult& r) {
        results.push_back(std::to_string(r.rc) + "|" + std::to_string(LastError()) + "|" + r.text());
    };
    record(Call("QM_XMLParse", {Text(document)}));
    record(Call("QM_XMLParse", {Text(folder + "/doc.xml")}));
    record(Call("QM_XMLCanonical", {Text(document)}));
    record(Call("QM_XMLValidate", {Text(document), Text(schema)}));
    record(Call("QM_XMLTidy", {Text(document)}));
    record(Call("QM_XMLStripNodes", {Text(folder + "/doc.xml"), Text(folder + "/out.xml"), Text("x")}));
    // What the function wrote counts as a result too; its return value alone would not show a
    // difference in the output.
    results.push_back(ReadBytes(folder + "/out.xml"));
    record(Call("QM_SplitQMFileNodes", {Text(folder + "/doc.xml")}));
    // The documents name this file themselves, with name="part" and type="xml".
    results.push_back(ReadBytes(folder + "/part.xml"));
    return results;
}

TEST(XMLSafety, NoExternalEntityIsEverFetched) {
    HttpPeer peer;
    const std::string entity = peer.Url("/entity");
    // One document for each way to make a parser fetch: a general entity inside a split element,
    // an external DTD, a parameter entity, and an XInclude. Each has its own path on the peer.
    const std::vector<std::string> documents = {
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + entity + "\">]><a><quillmate:file name=\"part\" type=\"xml\" overwrite=\"true\">&e;"
        "</quillmate:file></a>",
        "<!DOCTYPE a SYSTEM \"" + peer.Url("/dtd") + "\"><a d=\"x\">&e;</a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + peer.Url("/parameter") + "\"> %p;]><a/>",
        "<a xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + peer.Url("/xinclude") + "\"/></a>",
    };
    // A schema can ask for a fetch as well. This one goes to QM_XMLValidate with each of the
    // documents.
    const std::string schema = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:include schemaLocation=\"" +
                               peer.Url("/schema") + "\"/></xs:schema>";
    TempFolder folder;
    for (const std::string& document : documents) {
        std::vector<std::string> initThread = RunEveryFunction(document, schema, folder.path());
        std::vector<std::string> freshThread;
        // The thread is joined before OnFreshThread returns, so the list captured by reference is
        // complete when it is compared.
        OnFreshThread([&] { freshThread = RunEveryFunction(document, schema, folder.path()); });
        EXPECT_EQ(freshThread, initThread) << document;
    }
    // Read after all runs on both threads: a single request by any function would leave an entry.
    EXPECT_EQ(peer.Log(), "");
}

TEST(XMLSafety, PipesNamedByADocumentOrASchemaAreNeverWaitedFor) {
    TempFolder folder;
    const std::string pipe = folder / "pipe";
    // Opening a pipe for reading blocks until something opens it for writing. Nothing here does,
    // so a parser that simply opened the path would hang.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The same three routes as for the network: a general entity, the DTD and a parameter entity.
    const std::vector<std::string> documents = {
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + pipe + "\">]><a d=\"x\"><b>1</b>&e;</a>",
        "<!DOCTYPE a SYSTEM \"" + pipe + "\"><a d=\"x\"><b>1</b></a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + pipe + "\"> %p;]><a d=\"x\"><b>1</b></a>",
    };
    const std::string including = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:include schemaLocation=\"" +
                                  pipe + "\"/></xs:schema>";
    NotWaitingFor(pipe, [&] {
        for (const std::string& document : documents) {
            // A part that is not loaded does not make the call itself fail, so the return code
            // stays 0 for both functions.
            EXPECT_EQ(Call("QM_XMLCanonical", {Text(document)}).rc, 0) << document;
            EXPECT_EQ(Call("QM_XMLValidate", {Text(document), Text(kSchema)}).rc, 0) << document;
        }
        // The document hardly matters here; the schema's include is what names the pipe. The
        // message must give the path and the reason, so the user can tell why the schema was not
        // complete.
        const qmhost::CallResult r = Call("QM_XMLValidate", {Text("<a/>"), Text(including)});
        EXPECT_NE(r.text().find("\"" + pipe + "\": not a regular file"), std::string::npos) << r.text();
    });
}

// XML given as text has no folder, and what it reads is the host's business: its external
// entities and DTD are not loaded; its internal subset still counts.
TEST(XMLSafety, XMLGivenAsTextReadsNoFileThroughItsEntitiesOrDTD) {
    TempFolder folder;
    // The same words stand in the text file and in the DTD, so one search of each result covers
    // every route.
    WriteBytes(folder / "secret.txt", "secret words");
    WriteBytes(folder / "secret.dtd", "<!ENTITY e \"secret words\"><!ATTLIST a s CDATA \"secret words\">");
    const std::string absolute = folder / "secret.txt";
    // An absolute path, a path relative to the working folder, and an external DTD. Each document
    // also declares the internal entity "i", which must still expand.
    const std::vector<std::string> documents = {
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + absolute + "\"><!ENTITY i \"inner\">]><a>&i;&e;</a>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"secret.txt\"><!ENTITY i \"inner\">]><a>&i;&e;</a>",
        "<!DOCTYPE a SYSTEM \"" + (folder / "secret.dtd") + "\" [<!ENTITY i \"inner\">]><a>&i;</a>",
    };
    // Prints the text of "a", a bar, then its attribute "s". The attribute exists only if the
    // DTD's default was loaded, so this shows a leak that the element's text would not.
    const std::string valueOf = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                "<xsl:output method=\"text\"/><xsl:template match=\"/\"><xsl:value-of select=\"a\"/>|"
                                "<xsl:value-of select=\"a/@s\"/></xsl:template></xsl:stylesheet>";
    // An element declared without a type accepts any content, so validation has no reason of its
    // own to complain about these documents.
    const std::string anyA = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"a\"/></xs:schema>";
    // From the folder of the files too: the working folder is no base.
    const WorkingFolder inFolder(folder.path());
    // If the move failed, the relative path would lead nowhere and that case would pass without
    // testing anything.
    ASSERT_TRUE(inFolder.Moved());
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        // The checks after the loop pick results by position: 0 is QM_XMLCanonical and 3 the first
        // QM_XPath. A call added before them shifts these numbers.
        const std::vector<qmhost::CallResult> results = {
            Call("QM_XMLCanonical", {Text(document)}),
            Call("QM_XMLValidate", {Text(document), Text(anyA)}),
            Call("QM_XMLTidy", {Text(document)}),
            Call("QM_XPath", {Text(document), Text("string(/a)")}),
            Call("QM_XPath", {Text(document), Text("/a"), Text(""), qmtest::Boolean(false)}),
            Call("QM_XSLT_ApplyInMemory", {Text(document), Text(valueOf)}),
        };
        for (const qmhost::CallResult& r : results) {
            EXPECT_EQ(r.text().find("secret words"), std::string::npos) << r.text();
        }
        // The internal entity is expanded, while the external one, where there is one, leaves
        // nothing behind.
        EXPECT_EQ(results[0].text(), "<a>inner</a>");
        EXPECT_EQ(results[3].text(), "inner");
    }
}

// libxml2 is handed descriptors and file URIs: a path is never taken for a URL.
TEST(XMLSafety, ARelativePathThatLooksLikeAURLNamesAFile) {
    HttpPeer peer;
    TempFolder folder;
    const std::string url = peer.Url("/doc.xml");  // http://127.0.0.1:port/doc.xml
    // Drops "/doc.xml" and keeps the rest as folders below the temporary one: "http:" and inside
    // it the host with its port. The doubled slash counts as one in a path, so the URL's text is
    // also a valid relative path to the file written next.
    const std::string local = folder / url.substr(0, url.rfind('/'));
    ASSERT_EQ(::system(("mkdir -p " + ShellQuote(local)).c_str()), 0);
    WriteBytes(local + "/doc.xml",
               "<r xmlns:quillmate=\"urn:qm\"><x/><quillmate:file name=\"part\" type=\"txt\" overwrite=\"true\">local"
               "</quillmate:file></r>");
    const WorkingFolder inFolder(folder.path());
    // The URL names the local file only relative to this folder.
    ASSERT_TRUE(inFolder.Moved());
    // An empty text means the document parsed without errors, so a document was found under that
    // name.
    EXPECT_EQ(Call("QM_XMLParse", {Text(url)}).text(), "");
    // Stripping "x" shows in the output that the local document was really read: its <x/> is gone
    // and the rest is kept.
    EXPECT_EQ(Call("QM_XMLStripNodes", {Text(url), Text(folder / "out.xml"), Text("x")}).number(), 0);
    EXPECT_EQ(ReadBytes(folder / "out.xml"),
              kDeclaration +
                  "<r xmlns:quillmate=\"urn:qm\"><quillmate:file name=\"part\" type=\"txt\" overwrite=\"true\">local"
                  "</quillmate:file></r>\n");
    EXPECT_EQ(Call("QM_SplitQMFileNodes", {Text(url)}).number(), 0);
    // The split file lands beside the document, in the folders named after the URL, and not in the
    // working folder.
    EXPECT_EQ(ReadBytes(local + "/part.txt"), "local");
    EXPECT_EQ(peer.Log(), "");
}

// What libxml2 reports while the functions run is theirs: none of it reaches standard error.
TEST(XMLSafety, NoMessageReachesTheHostsStandardError) {
    TempFolder folder;
    // One mebibyte of text, far above the 4096 bytes that a file may reach below.
    WriteBytes(folder / "big.xml", "<r>" + std::string(1 << 20, 'x') + "</r>");
    WriteBytes(folder / "closed.xml", "<r/>");
    ::chmod((folder / "closed.xml").c_str(), 0);
    // Flushed before the descriptor is replaced, so text printed earlier does not end up in the
    // capture.
    fflush(stderr);
    // Descriptor 2 is redirected and not just the stderr stream, because libraries may write to
    // either. The copy is kept to put it back.
    const int saved = ::dup(2);
    const int capture = ::open((folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    ::dup2(capture, 2);
    {
        // A size limit the output passes: the writer meets "write error".
        struct rlimit old;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // Passing the size limit raises SIGXFSZ, which ends the process by default. Ignored, the
        // write fails with EFBIG instead and the function can report it.
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = old;
        // The limit holds for every file the process writes, the capture included, so it is lifted
        // again right after this one call.
        limited.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        // EXPECT and not ASSERT: leaving the test here would keep the limit, the ignored signal
        // and the redirected standard error.
        EXPECT_NE(Call("QM_XMLStripNodes", {Text(folder / "big.xml"), Text(folder / "out.xml"), Text("y")}).number(), 0);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
    }
    // A file the process may not read (as root, one it may).
    Call("QM_XMLParse", {Text(folder / "closed.xml")});
    // The results are not checked, as they depend on who runs the test; only what is printed
    // counts.
    Call("QM_XMLStripNodes", {Text(folder / "closed.xml"), Text(folder / "out.xml"), Text("y")});
    // Pushes out what the stream still holds while descriptor 2 leads to the capture.
    fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(capture);
    // What a sanitizer notes of its own ("==pid==WARNING: ...") is not the plug-in's.
    std::string printed;
    std::istringstream lines(ReadBytes(folder / "stderr.txt"));
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 can match only at the start of the line, so this drops lines that
        // begin with "==" and keeps those that merely contain it.
        if (line.rfind("==", 0) != 0) printed += line + "\n";
    }
    EXPECT_EQ(printed, "");
}

TEST(XMLSafety, ResultsDoNotDependOnTheThread) {
    TempFolder folder;
    // Three kinds of input: a document that relies on its internal subset for an attribute default
    // and an entity, a plain one with an element to strip, and a malformed one.
    const std::vector<std::string> documents = {
        "<!DOCTYPE a [<!ATTLIST a d CDATA \"def\"><!ENTITY e \"ent\">]><a><quillmate:file name=\"part\" "
        "type=\"xml\" overwrite=\"true\">&e;<x/><b>1</b></quillmate:file></a>",
        "<a d=\"1\"><b>2</b><x>3</x></a>",
        "<a><b></c></a>",
    };
    for (const std::string& document : documents) {
        const std::vector<std::string> initThread = RunEveryFunction(document, kSchema, folder.path());
        std::vector<std::string> freshThread;
        OnFreshThread([&] { freshThread = RunEveryFunction(document, kSchema, folder.path()); });
        EXPECT_EQ(freshThread, initThread) << document;
    }
}

TEST(XMLSafety, ThreadsCallingAtOnceKeepTheirMessagesApart) {
    // Each outcome differs: an element the schema does not know, a value that is no integer, a
    // missing attribute, and a valid document. A message that strayed to another thread would
    // therefore change its text.
    const std::vector<std::string> documents = {"<a d=\"x\"><c/></a>", "<a d=\"x\"><b>z</b></a>", "<a><b>1</b></a>",
                                                "<a d=\"x\"><b>1</b></a>"};
    // Worked out on one thread first, as the measure for the concurrent calls. The added "</x>"
    // makes each document malformed, so QM_XMLParse has an error to report even for the valid one.
    std::vector<std::string> expected;
    for (const std::string& document : documents) {
        expected.push_back(Call("QM_XMLValidate", {Text(document), Text(kSchema)}).text() + "|" +
                           Call("QM_XMLParse", {Text(document + "</x>")}).text());
    }
    // One counter for each thread, all in place before the first starts. No two threads write the
    // same element and the vector does not grow, so no lock is needed.
    std::vector<int> mismatches(documents.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < documents.size(); ++t) {
        // The index is captured by value, since the loop changes it while the thread runs. The
        // shared vectors are only read.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string got = Call("QM_XMLValidate", {Text(documents[t]), Text(kSchema)}).text() + "|" +
                                        Call("QM_XMLParse", {Text(documents[t] + "</x>")}).text();
                if (got != expected[t]) ++mismatches[t];
            }
        });
    }
    // The counters may be read only once all threads have ended.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(documents.size(), 0));
}

// A schema of `levels` nested element declarations (three elements a level) and a document of
// as many nested elements that it allows.
std::string NestedSchema(int levels) {
    // With 682 levels the schema is 1 + 3 * 682 + 1 = 2048 elements deep: the root, three for each
    // level, and the innermost declaration. The document needs one element more than there are
    // levels, hence 683.
    std::string schema = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
    for (int i = 0; i < levels; ++i) schema += "<xs:element name=\"a\"><xs:complexType><xs:sequence>";
    schema += "<xs:element name=\"a\" type=\"xs:string\"/>";
    for (int i = 0; i < levels; ++i) schema += "</xs:sequence></xs:complexType></xs:element>";
    return schema + "</xs:schema>";
}

// Host threads are not the plug-in's: their stack may be small, the input deep.
TEST(XMLDeepInput, DeepSchemasAndDocumentsOnASmallHostStack) {
    const std::string atLimit = Nested(2048, "a", "x");
    // 20000 levels make the schema 60002 elements deep, far past the limit.
    const std::string tooDeep = NestedSchema(20000);
    // 682 levels of three elements are as deep as a parse allows.
    const std::string deepSchema = NestedSchema(682);
    const std::string deepDocument = Nested(683, "a", "x");
    // Collected inside and checked afterwards, so only the functions under test run on the small
    // stack.
    std::vector<qmhost::CallResult> results;
    OnSmallStack(kHostThreadStack, [&] {
        results.push_back(Call("QM_XMLValidate", {Text("<a/>"), Text(tooDeep)}));
        results.push_back(Call("QM_XMLValidate", {Text(deepDocument), Text(deepSchema)}));
        results.push_back(Call("QM_XMLCanonical", {Text(atLimit)}));
        results.push_back(Call("QM_XMLTidy", {Text(atLimit)}));
        results.push_back(Call("QM_XMLParse", {Text(atLimit)}));
    });
    // The checks below use fixed positions, so a missing result must end the test here.
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].text(), "elements nested too deeply\n");
    // No text means that the document is valid, so a schema and a document this deep are fully
    // processed.
    EXPECT_EQ(results[1].text(), "");
    EXPECT_TRUE(results[2].text() == atLimit);
    EXPECT_EQ(results[3].rc, 0);
    EXPECT_EQ(results[4].text(), "");
}

TEST(XMLSafety, TreesTooDeepForTheStackAreRefusedWithoutACrash) {
    TempFolder folder;
    // The prefix is declared on the root, outside the split element. The markup written must
    // therefore declare it again to stand on its own.
    auto split = [&](const std::string& content, const std::string& type) {
        WriteBytes(folder / "doc.xml", "<r xmlns:p=\"urn:p\"><quillmate:file name=\"part\" type=\"" + type +
                                           "\" overwrite=\"true\">" + content + "</quillmate:file></r>");
        return Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
    };
    // At the limit of 2048 levels everything answers.
    const std::string deepest = Nested(2048, "a", "x");
    EXPECT_TRUE(Call("QM_XMLCanonical", {Text(deepest)}).text() == deepest);
    EXPECT_EQ(Call("QM_XMLTidy", {Text(deepest)}).rc, 0);
    EXPECT_EQ(split(Nested(2048, "p:a", "x"), "xml").rc, 0);
    // The outermost element carries the declaration and the 2047 inside it do not repeat it: 1 +
    // 2047 = 2048 levels.
    EXPECT_TRUE(ReadBytes(folder / "part.xml") == "<p:a xmlns:p=\"urn:p\">" + Nested(2047, "p:a", "x") + "</p:a>");
    // One level past the limit, and far past it.
    for (const int depth : {2049, 300000}) {
        const std::string deep = Nested(depth, "a", "x");
        qmhost::CallResult r = Call("QM_XMLCanonical", {Text(deep)});
        // The two functions refuse differently: QM_XMLCanonical succeeds with an empty text, while
        // QM_XMLTidy fails and sets the last error.
        EXPECT_EQ(r.rc, 0) << depth;
        EXPECT_EQ(r.text(), "") << depth;
        r = Call("QM_XMLTidy", {Text(deep)});
        EXPECT_EQ(r.rc, -1) << depth;
        EXPECT_EQ(LastError(), 718) << depth;
        // Inner markup is written as it is read, at any depth, still declaring what it uses.
        r = split(Nested(depth, "p:a", "x"), "xml");
        EXPECT_EQ(r.rc, 0) << depth;
        EXPECT_EQ(r.number(), 0) << depth;
        EXPECT_TRUE(ReadBytes(folder / "part.xml") == "<p:a xmlns:p=\"urn:p\">" + Nested(depth - 1, "p:a", "x") + "</p:a>")
            << depth;
    }
    // Text content and inner markup without namespaces are gathered without recursion.
    EXPECT_EQ(split(Nested(1000000, "a", "deep"), "txt").rc, 0);
    EXPECT_EQ(ReadBytes(folder / "part.txt"), "deep");
    EXPECT_EQ(split(Nested(300000, "a", "deep"), "xml").rc, 0);
    // No prefix is used here, so the markup comes out exactly as it went in, without an added
    // declaration.
    EXPECT_TRUE(ReadBytes(folder / "part.xml") == Nested(300000, "a", "deep"));
}

TEST(XMLSafety, EntityAmplificationIsRefused) {
    TempFolder folder;
    const std::string path = kData + "billion-laughs.xml";
    const std::string document = ReadBytes(path);
    // Given as a path and as text, the document must be refused alike.
    EXPECT_NE(Call("QM_XMLParse", {Text(path)}).text().find("Detected an entity reference loop"), std::string::npos);
    EXPECT_NE(Call("QM_XMLParse", {Text(document)}).text().find("Detected an entity reference loop"),
              std::string::npos);

    qmhost::CallResult r = Call("QM_XMLCanonical", {Text(document)});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "");
    EXPECT_NE(Call("QM_XMLValidate", {Text(document), Text(kSchema)}).text().find("entity reference loop"),
              std::string::npos);
    // Both functions return libxml2's code for an entity loop as their number.
    EXPECT_EQ(Call("QM_XMLStripNodes", {Text(path), Text(folder / "out.xml"), Text("")}).number(), 89);
    EXPECT_EQ(Call("QM_SplitQMFileNodes", {Text(path)}).number(), 89);
    r = Call("QM_XMLTidy", {Text(document)});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), 718);
    // The refused strip leaves neither out.xml nor a partial file in its folder.
    EXPECT_EQ(Listing(folder.path()), "");
}

}  // namespace
