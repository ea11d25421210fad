/*
 * Keeps the configured package servers in order and answers questions about them by linear scan.
 * Each server is a heap object of its own, so a pointer handed out stays valid while the list
 * grows, until that server is deleted or the list cleared. Removal goes by object address, lookup
 * by name.
 */
#include "core/UConfigInfo.h"

#include "core/Kavrin.StrUtils.h"

namespace UConfigInfo {

using namespace Kavrin::StrUtils;

bool TServerConfigItem::IsReserved() const {
    const QString lower = LocaleLower(Name);
    return lower == u"qrx" || lower == u"local" || lower == u"community";
}

TServerConfigItem* TServerConfigItems::Add(std::unique_ptr<TServerConfigItem> item) {
    FItems.push_back(std::move(item));
    return FItems.back().get();
}

TServerConfigItem* TServerConfigItems::Add(const QString& name, const QString& serverType, const QString& url,
                                           bool enabled) {
    auto item = std::make_unique<TServerConfigItem>();
    item->Name = name;
    item->ServerType = serverType;
    item->Url = url;
    item->Enabled = enabled;
    return Add(std::move(item));
}

// The index must lie in 0..Count()-1, as erase does not check it. The server is freed and later
// ones move down by one.
void TServerConfigItems::Delete(int index) {
    FItems.erase(FItems.begin() + index);
}

int TServerConfigItems::Remove(const TServerConfigItem* item) {
    const int index = IndexOf(item);
    if (index >= 0)
        Delete(index);
    return index;
}

int TServerConfigItems::IndexOf(const TServerConfigItem* item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == item)
            return static_cast<int>(i);
    return -1;
}

TServerConfigItem* TServerConfigItems::Find(const QString& name) const {
    for (const auto& item : FItems)
        if (SameTextAscii(item->Name, name))
            return item.get();
    return nullptr;
}

// An unknown name counts as disabled.
bool TServerConfigItems::IsEnabled(const QString& name) const {
    const TServerConfigItem* item = Find(name);
    return item && item->Enabled;
}

bool TServerConfigItems::RemotesEnabled() const {
    // The type is compared with its letter case, so an enabled server of type "Local" counts as
    // remote.
    for (const auto& item : FItems)
        if (item->Enabled && item->ServerType != u"local")
            return true;
    return false;
}

} // namespace UConfigInfo
