// Container streams: four-character stream types, the choice of a container's
// data stream, and the bytes of a stream.
#ifndef QM_STREAMS_H
#define QM_STREAMS_H

#include <fmx/FMWrapper.h>

#include <cstdlib>
#include <string>
#include <vector>

// Throws std::out_of_range("Type must be exactly 4 characters long") unless `type` has 4 bytes.
fmx::QuadCharUniquePtr QuadCharFromString(const std::string& type);
fmx::QuadCharUniquePtr StreamTypeAt(const fmx::BinaryData& data, int index);
fmx::QuadCharUniquePtr QuadCharCopy(const fmx::QuadChar& type);
std::string QuadCharToString(const fmx::QuadChar& type);
bool QuadCharEquals(const fmx::QuadChar& type, const std::string& text);

bool IsFileStream(const fmx::QuadChar& type);
bool IsZlibStream(const fmx::QuadChar& type);
bool IsJPEGStream(const fmx::QuadChar& type);
bool IsForkStream(const fmx::QuadChar& type);
bool IsImageStream(const fmx::QuadChar& type);
bool IsDataStream(const fmx::QuadChar& type);
bool IsMetadataStream(const fmx::QuadChar& type);
bool IsKnownStream(const fmx::QuadChar& type);

// The index of the first stream of `type` (-1 when none); with `followMain`, a "MAIN" stream is
// followed to the stream it names.
int StreamTypeIndex(const fmx::BinaryData& data, const std::string& type, bool followMain);
// The stream that holds the container's data, or -1.
int PreferredStreamIndex(const fmx::BinaryData& data);
std::vector<char> StreamData(const fmx::BinaryData& data, int index);
// StreamData for any byte type (char or unsigned char), read once, straight from the host.
template <class Byte>
std::vector<Byte> StreamBytes(const fmx::BinaryData& data, int index);
std::vector<char> DataStreamData(const fmx::Data& value, int index);
bool IsCompressedContainer(const fmx::BinaryData& data);

// Releases buffers that C libraries allocated with malloc.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

#endif  // QM_STREAMS_H
