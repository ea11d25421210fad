#pragma once

#include "core/Kavrin.CoreTypes.h"
#include "core/Kavrin.Version.h"

#include <QString>

#include <map>
#include <memory>
#include <span>
#include <vector>

namespace UProductInfo {

using Kavrin::CoreTypes::TIDEName;
using Kavrin::CoreTypes::TPlatform;
using Kavrin::Version::TVersion;

// State of a product for one IDE and one platform.
class TProductPlatformInfo {
public:
    bool IsBuilt() const { return FIsBuilt; }
    void SetIsBuilt(bool value) { FIsBuilt = value; }
    bool IsRegistered() const { return FIsRegistered; }
    void SetIsRegistered(bool value) { FIsRegistered = value; }

private:
    bool FIsBuilt = false;
    bool FIsRegistered = false;
};

// State of a product for one IDE: its platforms, owned.
class TProductIDEInfo {
public:
    // Get-or-create: a second call with the same platform returns the same object.
    TProductPlatformInfo& PlatformInfo(TPlatform platform);
    const std::map<TPlatform, std::unique_ptr<TProductPlatformInfo>>& Platforms() const {
        return FPlatformInfoMap;
    }

private:
    std::map<TPlatform, std::unique_ptr<TProductPlatformInfo>> FPlatformInfoMap;
};

// One product as a product list of the setup tool reports it.
class TProductInfo {
public:
    const QString& Id() const { return FId; }
    void SetId(const QString& value) { FId = value; }
    const QString& Name() const { return FName; }
    void SetName(const QString& value) { FName = value; }
    const QString& Channel() const { return FChannel; }
    void SetChannel(const QString& value) { FChannel = value; }
    bool Local() const { return FLocal; }
    void SetLocal(bool value) { FLocal = value; }
    const TVersion& Version() const { return FVersion; }
    void SetVersion(const TVersion& value) { FVersion = value; }
    const QString& VendorId() const { return FVendorId; }
    void SetVendorId(const QString& value) { FVendorId = value; }
    const QString& Server() const { return FServer; }
    void SetServer(const QString& value) { FServer = value; }

    // Get-or-create: reading changes the model (HasIDEInfo becomes true).
    TProductIDEInfo& IDEInfo(TIDEName ideName);
    bool HasIDEInfo() const { return !FIDEInfoMap.empty(); }
    const std::map<TIDEName, std::unique_ptr<TProductIDEInfo>>& IDEs() const { return FIDEInfoMap; }

private:
    QString FId;
    QString FName;
    QString FChannel;
    bool FLocal = false;
    std::map<TIDEName, std::unique_ptr<TProductIDEInfo>> FIDEInfoMap;
    TVersion FVersion;
    QString FVendorId;
    QString FServer;
};

// Products of a list in order, as a list holds them.
using TProductInfoSpan = std::span<const std::unique_ptr<TProductInfo>>;

// Ordered list that owns its products.
class TProductInfoList {
public:
    TProductInfoList() = default;
    TProductInfoList(const TProductInfoList&) = delete;
    TProductInfoList& operator=(const TProductInfoList&) = delete;

    TProductInfo* Add(std::unique_ptr<TProductInfo> product);
    TProductInfo* Add() { return Add(std::make_unique<TProductInfo>()); }
    void Clear() { FItems.clear(); }
    void Reserve(size_t n) { FItems.reserve(n); }
    int Count() const { return static_cast<int>(FItems.size()); }
    TProductInfo* operator[](int index) const { return FItems.at(static_cast<size_t>(index)).get(); }

    // First product whose Id equals the argument exactly; nullptr when none.
    TProductInfo* Find(const QString& productId) const;

    TProductInfoSpan Items() const { return FItems; }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::vector<std::unique_ptr<TProductInfo>> FItems;
};

} // namespace UProductInfo
