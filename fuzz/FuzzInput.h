#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Fuzz input as text: the bytes read as UTF-8, invalid sequences becoming U+FFFD.
inline QString FuzzText(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A property that must hold for every input; a violation is a crash the fuzzer reports.
#define FUZZ_CHECK(cond, ...)                                                                                \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "check failed: %s\n", #cond);                                               \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
