#include "core/Kavrin.Memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace Kavrin::Memory {

namespace {

[[maybe_unused]] constexpr size_t HugeBytes = size_t(2) << 20;

} // namespace

void PreferHugePages([[maybe_unused]] void* data, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t huge = HugeBytes;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

namespace {

#if defined(__linux__)
// Size of a mapping for Bytes: whole pages, or whole 2 MB units from 2 MB on (the kernel then
// places the mapping on a huge page's boundary, and each unit can be one huge page). Pages never
// written take no memory.
size_t MappingSize(size_t bytes) {
    const size_t unit = bytes >= HugeBytes ? HugeBytes : size_t(sysconf(_SC_PAGESIZE));
    return (bytes + unit - 1) / unit * unit;
}

void AdviseHugePages([[maybe_unused]] void* mapping, [[maybe_unused]] size_t bytes) {
#if defined(MADV_HUGEPAGE)
    // The whole mapping, not only a part: mremap moves one mapping of one kind, and advice on a
    // part of it would split it in two.
    madvise(mapping, bytes, MADV_HUGEPAGE);
#endif
}

// A fresh mapping of Size bytes (a MappingSize). Throws std::bad_alloc.
void* NewMapping(size_t size) {
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    return mapping;
}
#endif

} // namespace

void* AllocateBlock(size_t bytes) {
#if defined(__linux__)
    if (bytes >= TRawBlock::MappedBytes) {
        const size_t size = MappingSize(bytes);
        void* block = NewMapping(size);
        AdviseHugePages(block, size);
        return block;
    }
#endif
    void* block = std::malloc(bytes > 0 ? bytes : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void FreeBlock(void* block, size_t bytes) noexcept {
    if (!block)
        return;
#if defined(__linux__)
    if (bytes >= TRawBlock::MappedBytes) {
        munmap(block, MappingSize(bytes));
        return;
    }
#endif
    (void)bytes;
    std::free(block);
}

void TRawBlock::Grow(size_t bytes, size_t used) {
    if (bytes <= FBytes)
        return;
#if defined(__linux__)
    if (bytes >= MappedBytes) {
        bytes = MappingSize(bytes);
        void* block = FMapped ? mremap(FData, FBytes, bytes, MREMAP_MAYMOVE) : MAP_FAILED;
        const bool moved = block != MAP_FAILED;
        // The first mapping, or one the kernel would not move: a fresh one and a copy.
        if (!moved) {
            block = NewMapping(bytes);
            if (used > 0)
                std::memcpy(block, FData, used);
            Release();
        }
        AdviseHugePages(block, bytes);
        FData = block;
        FBytes = bytes;
        FMapped = true;
        return;
    }
#endif
    (void)used;
    void* block = std::realloc(FData, bytes);
    if (!block)
        throw std::bad_alloc();
    FData = block;
    FBytes = bytes;
}

void TRawBlock::Release() noexcept {
#if defined(__linux__)
    if (FMapped)
        munmap(FData, FBytes);
    else
        std::free(FData);
#else
    std::free(FData);
#endif
    FData = nullptr;
    FBytes = 0;
    FMapped = false;
}

} // namespace Kavrin::Memory
