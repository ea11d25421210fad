#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace UConfigInfo {

// One package server as the setup tool knows it.
class TServerConfigItem {
public:
    QString Name;
    QString ServerType;
    QString Url;
    bool Enabled = false;

    // "qrx", "local" and "community" (any letter case, untrimmed) are the tool's built-in servers.
    bool IsReserved() const;
};

// Ordered list that owns its servers.
class TServerConfigItems {
public:
    TServerConfigItems() = default;
    TServerConfigItems(const TServerConfigItems&) = delete;
    TServerConfigItems& operator=(const TServerConfigItems&) = delete;

    // Appends and takes ownership; returns the stored item.
    TServerConfigItem* Add(std::unique_ptr<TServerConfigItem> item);
    TServerConfigItem* Add(const QString& name, const QString& serverType, const QString& url, bool enabled);
    void Delete(int index);
    // Removes and frees the item; returns its former index, or -1 when it is not in the list.
    int Remove(const TServerConfigItem* item);
    void Clear() { FItems.clear(); }

    int Count() const { return static_cast<int>(FItems.size()); }
    TServerConfigItem* operator[](int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
    int IndexOf(const TServerConfigItem* item) const;

    // First item whose Name equals the argument, ASCII letter case ignored; nullptr when none.
    TServerConfigItem* Find(const QString& name) const;
    bool IsEnabled(const QString& name) const;
    // At least one enabled server whose type is not exactly "local".
    bool RemotesEnabled() const;

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::vector<std::unique_ptr<TServerConfigItem>> FItems;
};

// The configuration snapshot the settings dialog edits.
class TConfigInfo {
public:
    TServerConfigItems& Servers() { return FServers; }
    const TServerConfigItems& Servers() const { return FServers; }

private:
    TServerConfigItems FServers;
};

} // namespace UConfigInfo
