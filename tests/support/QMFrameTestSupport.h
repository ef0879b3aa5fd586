// What the tests of the frame's helpers share: host values made through the
// host's own calls (parameters handed to the helpers directly, results read
// back), the code of a plug-in exception, and a fixture with a fresh host, no
// recorded error and the default text encoding.
#ifndef QM_FRAME_TEST_SUPPORT_H
#define QM_FRAME_TEST_SUPPORT_H

#include "QMFrame.h"
#include "QMThreadLocals.h"

#include <fmx/FMWrapper.h>
#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qmtest {

// One stream of a container.  "FNAM" holds the file name as the host's file-name call takes it
// (the host stores it behind "file:"); "SIZE" holds nothing and stands for a 1 by 1 image.
struct Stream {
    std::string type;
    std::string bytes;
};

inline fmx::TextUniquePtr HostText(const std::string& utf8) {
    fmx::TextUniquePtr text;
    text->AssignWithLength(utf8.data(), fmx::uint32(utf8.size()), fmx::kEncodingUTF8);
    return text;
}

inline fmx::QuadCharUniquePtr HostType(const std::string& type) {
    return fmx::QuadCharUniquePtr(type[0], type[1], type[2], type[3]);
}

inline fmx::BinaryDataUniquePtr HostContainer(const std::vector<Stream>& streams) {
    fmx::BinaryDataUniquePtr container;
    for (const Stream& s : streams) {
        if (s.type == "FNAM")
            container->AddFNAMData(*HostText(s.bytes));
        else if (s.type == "SIZE")
            container->AddSIZEData(1, 1);
        else
            container->Add(*HostType(s.type), fmx::uint32(s.bytes.size()), s.bytes.data());
    }
    return container;
}

// A parameter vector built value by value.
class Parameters {
   public:
    Parameters& Text(const std::string& utf8) { return Text(*HostText(utf8)); }
    // UTF-16 units as they are, lone surrogates and U+0000 included.
    Parameters& Unicode(const std::u16string& units) {
        fmx::TextUniquePtr text;
        text->AssignUnicodeWithLength(reinterpret_cast<const fmx::unichar16*>(units.data()),
                                      fmx::uint32(units.size()));
        return Text(*text);
    }
    Parameters& Text(const fmx::Text& text) {
        fmx::DataUniquePtr data;
        data->SetAsText(text, *fmx::LocaleUniquePtr());
        return Push(*data);
    }
    Parameters& Number(double value) {
        fmx::FixPtUniquePtr number;
        number->AssignDouble(value);
        fmx::DataUniquePtr data;
        data->SetAsNumber(*number);
        return Push(*data);
    }
    Parameters& Container(const std::vector<Stream>& streams) {
        fmx::DataUniquePtr data;
        data->SetBinaryData(*HostContainer(streams));
        return Push(*data);
    }
    // Host seconds since 0001-01-01, local wall-clock time.
    Parameters& Timestamp(double hostSeconds) {
        fmx::FixPtUniquePtr seconds;
        seconds->AssignDouble(hostSeconds);
        fmx::DateTimeUniquePtr stamp;
        stamp->SetSecondsSinceEpoch(*seconds);
        fmx::DataUniquePtr data;
        data->SetAsTimeStamp(*stamp);
        return Push(*data);
    }
    Parameters& Push(const fmx::Data& data) {
        vect_->PushBack(data);
        return *this;
    }
    const fmx::DataVect& operator*() const { return *vect_; }

   private:
    fmx::DataVectUniquePtr vect_;
};

inline std::string HostTextAsUTF8(const fmx::Text& text) {
    std::vector<char> buffer(std::size_t(text.GetSize()) * 4 + 1, 0);
    const fmx::uint32 written = text.GetBytes(buffer.data(), fmx::uint32(buffer.size()));
    return std::string(buffer.data(), written);
}

inline std::string ResultText(const fmx::Data& result) { return HostTextAsUTF8(result.GetAsText()); }

// The streams of a container result in order; "FNAM" as the host's file-name call answers it.
inline std::vector<Stream> ContainerStreams(const fmx::BinaryData& container) {
    std::vector<Stream> streams;
    for (int i = 0; i < container.GetCount(); ++i) {
        fmx::QuadCharUniquePtr type;
        container.GetType(i, *type);
        Stream s;
        for (int c = 0; c < 4; ++c) s.type += char((*type)[c]);
        if (s.type == "FNAM") {
            fmx::TextUniquePtr name;
            container.GetFNAMData(*name);
            s.bytes = HostTextAsUTF8(*name);
        } else {
            s.bytes.resize(container.GetSize(i));
            if (!s.bytes.empty()) container.GetData(i, 0, fmx::uint32(s.bytes.size()), &s.bytes[0]);
        }
        streams.push_back(s);
    }
    return streams;
}

inline std::vector<Stream> ResultStreams(const fmx::Data& result) { return ContainerStreams(result.GetBinaryData()); }

// The code of the QMPlugin_Exception `work` raises; 0 when it raises none.
template <class Work>
int PluginCode(Work&& work) {
    try {
        work();
    } catch (const QMPlugin_Exception& e) {
        return e.Code();
    }
    return 0;
}

class FrameFixture : public ::testing::Test {
   protected:
    void SetUp() override {
        qmhost::ResetHost();
        ClearErrors();
        InitPluginThreadLocals();
        g_text_encoding = "UTF-8";
    }
    void TearDown() override { g_text_encoding = "UTF-8"; }
};

inline std::vector<char> Bytes(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }
inline std::string String(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

}  // namespace qmtest

#endif  // QM_FRAME_TEST_SUPPORT_H
