/*
 * Creates a product's IDE and platform records on first request and keeps the products in a list
 * searched by linear scan. Records and products live on the heap, so references and pointers
 * handed out survive later additions.
 */
#include "core/UProductInfo.h"

namespace UProductInfo {

TProductPlatformInfo& TProductIDEInfo::PlatformInfo(TPlatform platform) {
    // Indexing the map inserts an empty slot for a new platform, which is filled before it is
    // dereferenced.
    auto& slot = FPlatformInfoMap[platform];
    if (!slot)
        slot = std::make_unique<TProductPlatformInfo>();
    return *slot;
}

TProductIDEInfo& TProductInfo::IDEInfo(TIDEName ideName) {
    auto& slot = FIDEInfoMap[ideName];
    if (!slot)
        slot = std::make_unique<TProductIDEInfo>();
    return *slot;
}

TProductInfo* TProductInfoList::Add(std::unique_ptr<TProductInfo> product) {
    FItems.push_back(std::move(product));
    return FItems.back().get();
}

TProductInfo* TProductInfoList::Find(const QString& productId) const {
    for (const auto& product : FItems)
        if (product->Id() == productId)
            return product.get();
    return nullptr;
}

} // namespace UProductInfo
