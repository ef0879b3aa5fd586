// The information texts libcurl gives about a finished transfer, as QM_CurlGetInfo shows them.
#ifndef QM_TRANSFER_INFO_H
#define QM_TRANSFER_INFO_H

#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

// The information texts of one finished transfer, one for each item libcurl is asked for (by
// the item's name, such as "CURLINFO_RESPONSE_CODE"); none before the first transfer.
class QMTransferInfo {
   public:
    // The item's text; "" for a name that is no item, or when nothing was collected.
    std::string Text(const std::string& name) const;
    // Every item as (name, text), in the order libcurl is asked for them; none when nothing was
    // collected.
    std::vector<std::pair<std::string, std::string>> Items() const;
    void swap(QMTransferInfo& other) noexcept { values_.swap(other.values_); }

   private:
    friend long CollectInfo(CURL* handle);
    std::vector<std::string> values_;  // in the order of the item table
};

// Replaces the thread's transfer information with that of `handle`'s finished transfer and
// answers its response code.  A query libcurl refuses leaves its text empty.
long CollectInfo(CURL* handle);

#endif  // QM_TRANSFER_INFO_H
