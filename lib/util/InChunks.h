#pragma once

#include <QtGlobal>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace lv {

// Runs work(chunk, begin, end) over [0, count) in contiguous chunks of at least
// minChunk, one thread each (the last on the calling thread), at most
// maxThreads of them; answers how many chunks there were. For long loops whose
// steps wait on memory (hash look-ups, scattered reads): a few threads keep
// several misses in flight.
template <class Work>
qsizetype inChunks(qsizetype count, qsizetype minChunk, qsizetype maxThreads, Work&& work) {
    const auto cores = qsizetype(std::max(1u, std::thread::hardware_concurrency()));
    const qsizetype chunkCount = std::clamp<qsizetype>(count / std::max<qsizetype>(1, minChunk), 1,
                                                       std::max<qsizetype>(1, std::min(maxThreads, cores)));
    std::vector<std::thread> workers;
    workers.reserve(size_t(chunkCount - 1));
    for (qsizetype c = 0; c < chunkCount; ++c) {
        const qsizetype begin = count * c / chunkCount;
        const qsizetype end = count * (c + 1) / chunkCount;
        if (c + 1 < chunkCount)
            workers.emplace_back([&work, c, begin, end] { work(c, begin, end); });
        else
            work(c, begin, end);
    }
    for (std::thread& worker : workers)
        worker.join();
    return chunkCount;
}

// Runs body(i) for each i in [0, count) in chunks as inChunks does, each step
// independent of the others. Rethrows the failure of the first chunk that
// failed, so the earliest step's error.
template <class Body>
void forEachInChunks(qsizetype count, qsizetype minChunk, qsizetype maxThreads, Body&& body) {
    std::vector<std::exception_ptr> failures(static_cast<size_t>(std::max<qsizetype>(1, maxThreads)));
    inChunks(count, minChunk, maxThreads, [&](qsizetype chunk, qsizetype begin, qsizetype end) {
        try {
            for (qsizetype i = begin; i < end; ++i)
                body(i);
        } catch (...) {
            failures[size_t(chunk)] = std::current_exception();
        }
    });
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

} // namespace lv
