#pragma once

#include "lib/ops/FileImport.h"
#include "platform/reactive/Subjects.h"

#include <memory>
#include <mutex>
#include <optional>

namespace lv::ops {

// The stream behind an import: a current value, as a subject keeps it, except
// that a subscriber arriving after the end still receives the last event
// before the completion. An import can end before its caller subscribes.
class ImportProgressStream final : public reactive::Publisher<ImportProgress, AnyError>,
                                   public std::enable_shared_from_this<ImportProgressStream> {
public:
    explicit ImportProgressStream(ImportProgress initial) : subject_(initial), last_(std::move(initial)) {}
    static std::shared_ptr<ImportProgressStream> make(ImportProgress initial) {
        return std::make_shared<ImportProgressStream>(std::move(initial));
    }

    void receive(std::shared_ptr<reactive::Subscriber<ImportProgress, AnyError>> subscriber) override {
        std::unique_lock lock(mutex_);
        if (!ended_ || ended_->isFailure()) {
            lock.unlock();
            subject_.eraseToAnyPublisher().subscribe(std::move(subscriber));
            return;
        }
        // Ended well: the last event, then the end.
        const ImportProgress last = last_;
        const auto completion = *ended_;
        lock.unlock();
        using Conduit = reactive::detail::SubjectConduit<ImportProgress, AnyError>;
        auto conduit =
            std::make_shared<Conduit>(subscriber, [last]() -> std::optional<ImportProgress> { return last; });
        subscriber->receiveSubscription(conduit);
        conduit->finish(completion);
    }

    void send(const ImportProgress& value) {
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return;
            last_ = value;
        }
        subject_.send(value);
    }
    void finish(const reactive::Completion<AnyError>& completion) {
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return;
            ended_ = completion;
        }
        subject_.send(completion);
    }
    void fail(const AnyError& error) { finish(reactive::Completion<AnyError>::failure(error)); }
    void complete(const ImportProgress& last) {
        send(last);
        finish(reactive::Completion<AnyError>::finished());
    }

    ImportPublisher publisher() { return ImportPublisher(shared_from_this()); }

private:
    reactive::CurrentValueSubject<ImportProgress, AnyError> subject_;
    std::mutex mutex_;
    ImportProgress last_;
    std::optional<reactive::Completion<AnyError>> ended_;
};

} // namespace lv::ops
