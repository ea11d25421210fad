#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

// Large blocks of fresh memory: the tool's lists take tens of megabytes, and on the machines
// this runs on, faulting that in page by page, or copying it each time a buffer doubles, costs
// more than the work done on it.
namespace Kavrin::Memory {

// Asks for huge pages on the whole 2 MB stretches of a block not yet written. Only advice: where
// it is refused, the pages come one by one as before.
void PreferHugePages(void* data, size_t bytes);

// A block that is written once and kept as it is (rows of a list): from TRawBlock::MappedBytes
// on a mapping of its own in whole 2 MB units with huge pages asked for (on Linux), else malloc.
// Throws std::bad_alloc. FreeBlock takes the size AllocateBlock was given.
void* AllocateBlock(size_t bytes);
void FreeBlock(void* block, size_t bytes) noexcept;

// A standard allocator over AllocateBlock, for containers of large blocks.
template <typename T> struct TBlockAllocator {
    using value_type = T;
    TBlockAllocator() = default;
    template <typename U> TBlockAllocator(const TBlockAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(AllocateBlock(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { FreeBlock(p, n * sizeof(T)); }
    template <typename U> bool operator==(const TBlockAllocator<U>&) const noexcept { return true; }
};

// Untyped storage of TGrowArray. Small blocks come from malloc; from MappedBytes on, a block has
// a mapping of its own (on Linux) that grows with mremap: its pages move to the new place
// instead of being copied, and none is faulted in twice. Elsewhere realloc.
class TRawBlock {
public:
    static constexpr size_t MappedBytes = size_t(1) << 20;

    TRawBlock() = default;
    TRawBlock(const TRawBlock&) = delete;
    TRawBlock& operator=(const TRawBlock&) = delete;
    TRawBlock(TRawBlock&& other) noexcept { Swap(other); }
    TRawBlock& operator=(TRawBlock&& other) noexcept {
        TRawBlock(std::move(other)).Swap(*this);
        return *this;
    }
    ~TRawBlock() { Release(); }

    void* Data() const { return FData; }
    size_t Bytes() const { return FBytes; }
    // Room for at least Bytes; the first Used bytes are kept. Throws std::bad_alloc.
    void Grow(size_t bytes, size_t used);
    void Release() noexcept;
    void Swap(TRawBlock& other) noexcept {
        std::swap(FData, other.FData);
        std::swap(FBytes, other.FBytes);
        std::swap(FMapped, other.FMapped);
    }

private:
    void* FData = nullptr;
    size_t FBytes = 0;
    bool FMapped = false;
};

// A growing array of plain values (bytes, offsets) that may reach many megabytes: its room at
// least doubles when it runs out, and a large one grows without copying (see TRawBlock). Values
// added by Resize are not initialised.
template <typename T> class TGrowArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    using value_type = T;

    TGrowArray() = default;
    TGrowArray(TGrowArray&& other) noexcept
        : FBlock(std::move(other.FBlock))
        , FSize(std::exchange(other.FSize, 0)) {}
    TGrowArray& operator=(TGrowArray&& other) noexcept {
        FBlock = std::move(other.FBlock);
        FSize = std::exchange(other.FSize, 0);
        return *this;
    }

    size_t Size() const { return FSize; }
    bool IsEmpty() const { return FSize == 0; }
    size_t Capacity() const { return FBlock.Bytes() / sizeof(T); }
    T* Data() { return static_cast<T*>(FBlock.Data()); }
    const T* Data() const { return static_cast<const T*>(FBlock.Data()); }
    T& operator[](size_t i) { return Data()[i]; }
    const T& operator[](size_t i) const { return Data()[i]; }
    T* begin() { return Data(); }
    T* end() { return Data() + FSize; }
    const T* begin() const { return Data(); }
    const T* end() const { return Data() + FSize; }

    void Reserve(size_t count) {
        if (count <= Capacity())
            return;
        const size_t doubled = Capacity() * 2;
        const size_t wanted = count > doubled ? count : doubled;
        FBlock.Grow((wanted < 64 ? 64 : wanted) * sizeof(T), FSize * sizeof(T));
    }
    void Resize(size_t count) {
        Reserve(count);
        FSize = count;
    }
    void Append(const T& value) {
        if (FSize == Capacity()) {
            const T copy = value; // Value may lie in the block that moves.
            Reserve(FSize + 1);
            Data()[FSize++] = copy;
            return;
        }
        Data()[FSize++] = value;
    }
    void Chop(size_t count) { FSize = count < FSize ? FSize - count : 0; }
    // Empties the array and gives its memory back.
    void Clear() noexcept {
        FBlock.Release();
        FSize = 0;
    }

private:
    TRawBlock FBlock;
    size_t FSize = 0;
};

} // namespace Kavrin::Memory
