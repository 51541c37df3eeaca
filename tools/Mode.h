// What a mode (print or check) is to a run: it names the files in batches,
// and the runner hands it each one's outcome in order.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "tools/Console.h"
#include "tools/Runner.h"

namespace mdsum {

// What a mode does with a run: it names the files in batches, and the
// runner hands it each one's outcome (RunSink::Emit) in order.
class Mode : public RunSink {
public:
    explicit Mode(Console& console) : console_(console) {}
    virtual ~Mode() = default;
    Mode(const Mode&) = delete;
    Mode& operator=(const Mode&) = delete;

    // Sets Batch() to the next names, in order; false once there are none.
    virtual bool NextBatch() = 0;
    // The exit status once NextBatch has given false.
    virtual int Status() const = 0;

    const std::vector<RunItem>& Batch() const { return batch_; }
    // Shows the progress of the file waited for.
    void Waiting(std::size_t item, const Progress& progress) final { console_.Waiting(batch_[item].name, progress); }
    // What is finished goes out before a wait that may not end, so that
    // mdsum stopped then (timeout, Ctrl-C) has written every finished line.
    void MayWait() final { console_.Flush(); }

protected:
    // Lets go of what an emitted item holds while the workers read the
    // batch's later items: its name and its directory go to spent_, for a
    // walk to free on its own thread (TreeWalk::Recycle); its other fields
    // stay.
    void Release(std::size_t item) noexcept
    {
        RunItem& it = batch_[item];
        try {
            spent_.names.push_back(std::move(it.name));
            if (it.dir != nullptr)
                spent_.dirs.push_back(std::move(it.dir));
        } catch (const std::bad_alloc&) {
        }
        std::string().swap(it.name);
        std::string().swap(it.path);
        it.dir.reset();
    }

    Console& console_;
    std::vector<RunItem> batch_;
    sys::SpentSteps spent_;  // of items emitted, not yet freed
};

}  // namespace mdsum
