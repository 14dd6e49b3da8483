#pragma once

#include "lib/store/AnyError.h"
#include "lib/util/EnhancedFuture.h"
#include "lib/util/Result.h"

namespace lv {

class LvDbStore;

// The library's statistics are read on its job queue while its window is made,
// so that opening a large library does not wait for them. The store's
// constructor starts it before its handlers are installed, and its destructor
// lets go of it. Kept out of the store's class so that its many users need not
// change.
void readItemStatisticsSoon(LvDbStore& store);
// Completes on the main thread once the first read has ended (a failed read is
// logged), at once when it has; fails with LvDbError::cancelled, on the thread
// that saw it, when the library closed or the store went first. Waiters
// subscribe instead of racing the read.
EnhancedFuture<Void, AnyError> statisticsReady(const LvDbStore& store);
void forgetStatisticsReady(const LvDbStore& store);

} // namespace lv
