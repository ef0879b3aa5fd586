// Between the test host's plain values and the host's own objects.
#ifndef QMHOST_TESTHOST_CONVERSION_H
#define QMHOST_TESTHOST_CONVERSION_H

#include "HostInternal.h"

#include <qmhost/TestHost.h>

namespace qmhost {

host::HostData HostDataOf(const Value& value);
host::HostBinaryData HostBinaryOf(const std::vector<Stream>& streams);
Value ValueOf(const host::HostData& data);
std::vector<Stream> StreamsOf(const host::HostBinaryData& binary);

}  // namespace qmhost

#endif  // QMHOST_TESTHOST_CONVERSION_H
