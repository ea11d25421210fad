#pragma once

#include "core/UProductInfo.h"

#include <QByteArrayView>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The products of a remote list, read while the tool is still printing it. The list is one JSON
// object, a member per product: its members are cut apart at the commas between them, and a
// thread of the stream's own reads them a segment of about SegmentBytes at a time, so that the
// thread that takes the tool's output keeps pace with the tool, and when the tool ends only the
// last segment is left to read. The tool's alert lines before the list are passed over, as the
// runner takes them out of its output. Whatever a reading of the whole output would answer
// otherwise stops it: text that is not one object with nothing but white space (or those alerts)
// around it, a segment that is not valid JSON, a product that fails to read. The caller then reads the whole output as
// before, which gives the same products and the same failure.
namespace UQrxRemoteListStream {

class TRemoteListStream {
public:
    explicit TRemoteListStream(size_t segmentBytes = size_t(1) << 20);
    // Waits for the segments being read.
    ~TRemoteListStream();
    TRemoteListStream(const TRemoteListStream&) = delete;
    TRemoteListStream& operator=(const TRemoteListStream&) = delete;

    // Called on the thread that feeds the stream, in Feed and Finish, with the products of each
    // segment once it is read, in list order. They are the first of Products when Finish answers
    // true; otherwise the caller must not use them after Finish. A failure it raises stops the
    // stream. Set before the first Feed.
    using TProductsReadProc = std::function<void(UProductInfo::TProductInfoSpan)>;
    void SetOnProductsRead(TProductsReadProc value) { FOnProductsRead = std::move(value); }

    // Text: the output so far, of which the first Stable bytes do not change any more.
    void Feed(QByteArrayView text, qsizetype stable);
    // The whole output, once the tool has ended: true when the list was read to its end; its
    // products, in list order, are then Products.
    bool Finish(QByteArrayView text);
    // Stopped by the text scanned so far (a segment that fails shows at Finish).
    bool Stopped() const { return FState == TState::Stopped; }
    std::vector<std::unique_ptr<UProductInfo::TProductInfo>>& Products() { return FProducts; }
    // Segments read (for tests; once Finish has returned).
    int Segments() const { return FSegments; }

private:
    enum class TState { Start, Members, End, Stopped };

    // Whole: the text is complete up to End (no bytes are left for later).
    void Scan(QByteArrayView text, qsizetype end, bool whole);
    // The scan inside the object, from I: returns where it stopped (End, the byte after the
    // closing brace, or a byte that stopped the stream).
    qsizetype ScanMembers(QByteArrayView text, qsizetype i, qsizetype end, bool whole);
    // The 64 bytes of Text from I, inside the object, where none is a backslash: NoBlock (a
    // backslash is there: nothing done), BlockDone, or where the scan stopped as ScanMembers
    // returns it.
    static constexpr qsizetype NoBlock = -1;
    static constexpr qsizetype BlockDone = -2;
    qsizetype ScanBlock(QByteArrayView text, qsizetype i);
    // The bracket C that brings the depth back to 0, at At: the object's end, or a stop; returns
    // where the scan goes on, as ScanMembers does.
    qsizetype CloseObject(char c, qsizetype at);
    // A comma between members at At, in Text: queues a segment when one is full. False when it
    // stopped the stream (no member before it, or no thread to read on).
    bool TopLevelComma(QByteArrayView text, qsizetype at);
    // Hands the members in [Begin, End) of Text (no comma at either end) to the reading thread.
    void QueueSegment(QByteArrayView text, qsizetype begin, qsizetype end);
    using TProducts = std::vector<std::unique_ptr<UProductInfo::TProductInfo>>;
    // The reading thread: each segment as one object, in order.
    void ReadSegments();
    bool ReadSegment(std::string& object, TProducts& products);
    // Moves the segments read so far to Products and hands them on (the feeding thread).
    void HandOn();
    // Ends the reading thread once it has read what was queued.
    void EndReading();

    size_t FSegmentBytes;
    TProductsReadProc FOnProductsRead;
    TState FState = TState::Start;
    // Next byte to scan, and the scan's state there.
    qsizetype FPos = 0;
    // Before the list: where the current line starts, and how many lines of an alert are left.
    qsizetype FLineStart = 0;
    int FAlertLines = 0;
    int FDepth = 0;
    bool FInString = false;
    bool FEscape = false;
    // Where the members not yet queued start; whether anything but white space followed the last
    // comma (or the opening brace) at the top level; whether the object has a comma at all.
    qsizetype FSegmentStart = 0;
    bool FMemberText = false;
    bool FAnyComma = false;
    // Where the closing brace stands.
    qsizetype FClose = -1;

    // Shared with the reading thread, under FLock.
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::string> FQueue;
    // Segments read and not handed on yet, in order.
    std::deque<TProducts> FRead;
    bool FNoMore = false;
    bool FReaderDone = false;
    bool FFailed = false;
    int FSegments = 0;
    // The feeding thread's own.
    TProducts FProducts;
    bool FHandOnFailed = false;
    std::thread FReader;
};

} // namespace UQrxRemoteListStream
