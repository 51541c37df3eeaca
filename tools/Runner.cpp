#include "tools/Runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <optional>
#include <utility>

#include "platform/FileIO.h"
#include "tools/Process.h"
#include "tools/Terminal.h"
#include "tools/Threads.h"

namespace mdsum {
namespace {

constexpr std::chrono::milliseconds kWaitTick{250};

// Whether an item is standard input or a stream (a FIFO, a device): read on
// the calling thread, one at a time. Asked of wanted items only, since it
// may take a system call; none for a file the walk found regular.
bool IsStream(const RunItem& item)
{
    const std::string& name = OpenedName(item);
    return name == "-" || (!item.listed && Platform::PathIsStream(name.c_str()));
}

// How a run's pooled files are spread: how many jobs, each holding up to
// how many files open at once.
struct Shape {
    unsigned jobs;
    unsigned lanes;
};

// A job with lanes costs about as much per step with a few lanes busy as
// with all of them, so lanes are worth it only with several files each.
constexpr std::size_t kMinLanes = 4;

// The shape for `pooled` files, up to `jobs` jobs and `lanes` lanes a job.
// When a job may hold fewer than kMinLanes files open, or the files spread
// over the jobs leave fewer than that to each, every job reads its files
// one after the other (one lane). Otherwise, filling lanes, the files fill
// whole batches: as few jobs as give each job `lanes` files, so that no
// core spends a batch's cost on a few lanes; spread over every job, each
// job takes its share, up to `lanes`.
Shape ShapeFor(unsigned jobs, unsigned lanes, std::size_t pooled, Spread spread)
{
    jobs = std::max(jobs, 1u);
    lanes = std::max(lanes, 1u);
    const auto ceilDiv = [](std::size_t a, std::size_t b) { return (a + b - 1) / b; };
    if (lanes < kMinLanes || ceilDiv(pooled, jobs) < kMinLanes)
        return {jobs, 1};
    if (spread == Spread::EveryJob)
        return {jobs, static_cast<unsigned>(std::min<std::size_t>(lanes, ceilDiv(pooled, jobs)))};
    const auto filled = static_cast<unsigned>(std::clamp<std::size_t>(ceilDiv(pooled, lanes), 1, jobs));
    return {filled, static_cast<unsigned>(std::min<std::size_t>(lanes, ceilDiv(pooled, filled)))};
}

// A batch being digested: its items, and each item's outcome and progress,
// which the passes of its sources fill.
struct Batch {
    const std::vector<RunItem>& items;
    std::vector<Outcome> outcomes;
    std::vector<Progress> progress;
    RunSink& sink;
};

// One source's pass over the items [begin, end) of a batch: its own wanted
// items are digested, the others passed over. With `emit`, each item goes
// to the sink as soon as it and those before it are done (one passed over
// with an empty outcome); without, the outcomes stay in the batch for the
// caller to emit. The items of a pass are known by their place in it, from
// 0, and worked in three ways: one item on the calling thread, a stretch of
// items on the calling thread (no threads), and the pooled items shared by
// the worker threads.
class SourcePass {
public:
    SourcePass(Batch& batch, const RunSource& source, std::size_t sourceIndex, std::size_t begin, std::size_t end,
               bool emit)
        : batch_(batch), source_(*source.source), lanes_(source.lanes), ownTables_(source.ownTables), begin_(begin),
          count_(end - begin),
          emit_(emit), kind_(count_), done_(count_)
    {
        for (std::size_t i = 0; i < count_; ++i) {
            const RunItem& item = batch.items[begin + i];
            kind_[i] = !item.wanted || item.source != sourceIndex ? kPassedOver : IsStream(item) ? kOnCaller : kPooled;
            done_[i] = kind_[i] == kPassedOver;
            pooled_ += kind_[i] == kPooled ? 1u : 0u;
        }
    }

    // Whether a worker of the pass shared the process's descriptor table.
    bool SharedTable() const { return sharedTable_.load(); }

    void Go(unsigned jobs, Spread spread)
    {
        const bool threaded = jobs > 1;
        const Shape shape = ShapeFor(jobs, lanes_, pooled_, spread);
        const unsigned lanes = shape.lanes;
        if (!threaded)
            return Serial(lanes);
        Pooled pooled(*this);
        std::vector<sys::Thread> threads;
        struct Join {
            SourcePass& run;
            std::vector<sys::Thread>& threads;
            ~Join()
            {
                run.next_ = run.count_;  // a worker claims nothing more
                for (sys::Thread& t : threads)
                    t.Join();
            }
        } join{*this, threads};
        const std::size_t wanted = std::min<std::size_t>(shape.jobs, pooled_);
        // Workers start with the fatal signals held and keep them so: only
        // this thread, which draws the progress line, handles them.
        std::optional<sys::HoldFatalSignals> hold(std::in_place);
        try {
            threads.reserve(wanted);
            for (std::size_t t = 0; t < wanted; ++t) {
                // Counted first: a thread may end before Start returns.
                live_.fetch_add(1);
                sys::Thread thread;
                bool started = false;
                try {
                    started = thread.Start([this, &pooled, lanes] { Worker(pooled, lanes); });
                } catch (...) {
                }
                if (!started) {
                    live_.fetch_sub(1);
                    break;
                }
                threads.push_back(std::move(thread));
            }
        } catch (...) {
            // The system or memory gives fewer threads than asked: go on
            // with those there are.
        }
        hold.reset();
        if (threads.empty() && pooled_ > 0)
            source_.Digest(pooled, lanes);  // not even one: do the work here, then emit below
        for (std::size_t i = 0; i < count_; ++i) {
            if (kind_[i] == kOnCaller) {
                OnCaller(i);
            } else if (done_[i].load() == 0) {
                // Set before the item is looked at again, so that the worker
                // that finishes it after the look wakes this thread. (An item
                // found done needs neither: most are, when the files are small.)
                waitingFor_.store(i);
                for (;;) {
                    const Wait state = WaitState(i);
                    if (state == Wait::kDone)
                        break;
                    // Every worker gone and this item not done: one of them
                    // gave up on it, and nothing else will do it.
                    if (state == Wait::kOrphaned)
                        throw std::bad_alloc();
                    Waiting(i);
                    if (WaitState(i) == Wait::kPending)
                        doneChanged_.Wait(kWaitTick);
                }
            }
            Emit(i);
        }
    }

private:
    enum : char { kPooled, kOnCaller, kPassedOver };

    Outcome& OutcomeOf(std::size_t item) { return batch_.outcomes[begin_ + item]; }
    Progress& ProgressOf(std::size_t item) { return batch_.progress[begin_ + item]; }
    void Waiting(std::size_t item) { batch_.sink.Waiting(begin_ + item, ProgressOf(item)); }
    // The outcome is freed as soon as it is emitted, while the workers go
    // on, not with the batch.
    void Emit(std::size_t item)
    {
        if (emit_) {
            Outcome outcome = std::move(OutcomeOf(item));
            batch_.sink.Emit(begin_ + item, std::move(outcome));
        }
    }

    // The parts every Work shares.
    class Base : public Work {
    public:
        explicit Base(SourcePass& run) : run_(run) {}
        const std::string& Name(std::size_t item) const override
        {
            return OpenedName(run_.batch_.items[run_.begin_ + item]);
        }
        Listed Where(std::size_t item) const override
        {
            const RunItem& it = run_.batch_.items[run_.begin_ + item];
            return {it.dir.get(), it.base};
        }
        Progress& ProgressOf(std::size_t item) override { return run_.ProgressOf(item); }

    protected:
        ~Base() = default;
        SourcePass& run_;
    };

    // The pooled items, claimed by the worker threads as they go.
    class Pooled final : public Base {
    public:
        using Base::Base;
        bool Take(std::size_t& item) override
        {
            while ((item = run_.next_.fetch_add(1)) < run_.count_)
                if (run_.kind_[item] == kPooled)
                    return true;
            return false;
        }
        void Done(std::size_t item, Outcome&& outcome) override
        {
            run_.OutcomeOf(item) = std::move(outcome);
            run_.done_[item].store(1);  // after the outcome: the calling thread reads it once it sees this
            // Only the item the calling thread waits for is worth a wake-up:
            // it emits every item done up to the next one it waits for.
            if (run_.waitingFor_.load() == item)
                run_.doneChanged_.Wake();
        }
        void Tick() override {}
    };

    // Without threads: the pooled items up to the next one read on the
    // calling thread, each emitted as soon as it and those before it are done.
    class Stretch final : public Base {
    public:
        Stretch(SourcePass& run, std::size_t from) : Base(run), cursor_(from) {}
        bool Take(std::size_t& item) override
        {
            while (cursor_ < run_.count_ && run_.kind_[cursor_] == kPassedOver)
                ++cursor_;
            if (cursor_ == run_.count_ || run_.kind_[cursor_] != kPooled)
                return false;
            item = cursor_++;
            return true;
        }
        void Done(std::size_t item, Outcome&& outcome) override
        {
            run_.OutcomeOf(item) = std::move(outcome);
            run_.done_[item] = 1;
            run_.EmitReady();
        }
        void Tick() override
        {
            if (run_.emitted_ < run_.count_)
                run_.Waiting(run_.emitted_);
        }

    private:
        std::size_t cursor_;
    };

    // One item read on the calling thread.
    class One final : public Base {
    public:
        One(SourcePass& run, std::size_t item) : Base(run), item_(item) {}
        bool Take(std::size_t& item) override
        {
            item = item_;
            return !std::exchange(taken_, true);
        }
        void Done(std::size_t item, Outcome&& outcome) override { run_.OutcomeOf(item) = std::move(outcome); }
        void Tick() override { run_.Waiting(item_); }

    private:
        std::size_t item_;
        bool taken_ = false;
    };

    enum class Wait { kPending, kDone, kOrphaned };

    // Whether an item is done, or can no longer be. A worker marks its items
    // done before it leaves, so once none is left the item's mark is looked
    // at again: what it shows then is final.
    Wait WaitState(std::size_t item)
    {
        if (done_[item].load() != 0)
            return Wait::kDone;
        if (live_.load() != 0)
            return Wait::kPending;
        return done_[item].load() != 0 ? Wait::kDone : Wait::kOrphaned;
    }

    // One worker thread. Nothing thrown leaves it: a worker that cannot go
    // on (memory ran out outside any one file) stops claiming files, and
    // the calling thread finds out when it waits for one it left undone.
    void Worker(Pooled& pooled, unsigned lanes) noexcept
    {
        if (!ownTables_ || !sys::OwnDescriptorTable())
            sharedTable_.store(true);
        try {
            source_.Digest(pooled, lanes);
        } catch (...) {
        }
        live_.fetch_sub(1);  // after every item it marked done
        doneChanged_.Wake();
    }

    void OnCaller(std::size_t item)
    {
        batch_.sink.MayWait();
        One one(*this, item);
        source_.Digest(one, 1);
    }

    void EmitReady()
    {
        while (emitted_ < count_ && done_[emitted_] != 0) {
            Emit(emitted_++);
        }
    }

    void Serial(unsigned lanes)
    {
        while (emitted_ < count_) {
            if (done_[emitted_] != 0) {
                EmitReady();
            } else if (kind_[emitted_] == kOnCaller) {
                OnCaller(emitted_);
                done_[emitted_] = 1;
                EmitReady();
            } else {
                Stretch stretch(*this, emitted_);
                source_.Digest(stretch, lanes);
            }
        }
    }

    Batch& batch_;
    const DigestSource& source_;
    const unsigned lanes_;
    const bool ownTables_;
    const std::size_t begin_;  // the pass's item 0 in the batch
    const std::size_t count_;
    const bool emit_;
    std::vector<char> kind_;  // kPooled, kOnCaller or kPassedOver, fixed for the pass
    std::vector<std::atomic<char>> done_;  // set by the worker that finishes the item, after its outcome
    std::size_t pooled_ = 0;
    std::size_t emitted_ = 0;  // serial runs only
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> live_{0};  // worker threads still running
    std::atomic<std::size_t> waitingFor_{0};  // the item the calling thread waits for
    std::atomic<bool> sharedTable_{false};  // a worker opened its files in the process's descriptor table
    sys::WakeUp doneChanged_;  // raised by a worker that has finished that item or left; the calling thread waits
};

}  // namespace

RunTally RunOrdered(const std::vector<RunSource>& sources, const std::vector<RunItem>& items, unsigned jobs,
                    RunSink& sink, Spread spread)
{
    Batch batch{items, std::vector<Outcome>(items.size()), std::vector<Progress>(items.size()), sink};
    const auto tally = [&] {
        RunTally t;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].wanted) {
                ++t.files;
                t.bytes += batch.progress[i].done.load();
            }
        return t;
    };
    const auto wanted = std::find_if(items.begin(), items.end(), [](const RunItem& i) { return i.wanted; });
    const std::size_t first = wanted == items.end() ? 0 : wanted->source;
    const bool mixed =
        std::any_of(items.begin(), items.end(), [&](const RunItem& i) { return i.wanted && i.source != first; });
    bool shared = false;
    if (!mixed) {
        SourcePass pass(batch, sources[first], first, 0, items.size(), true);
        pass.Go(jobs, spread);
        RunTally t = tally();
        t.sharedTable = pass.SharedTable();
        return t;
    }
    // A stream is a stretch of its own, in its place, since two of its names
    // may be one stream.
    const auto isStream = [&](std::size_t i) { return items[i].wanted && IsStream(items[i]); };
    for (std::size_t begin = 0; begin < items.size();) {
        std::size_t end = begin + 1;
        if (!isStream(begin))
            while (end < items.size() && !isStream(end))
                ++end;
        for (std::size_t s = 0; s < sources.size(); ++s)
            if (std::any_of(items.begin() + static_cast<std::ptrdiff_t>(begin),
                            items.begin() + static_cast<std::ptrdiff_t>(end),
                            [s](const RunItem& i) { return i.wanted && i.source == s; }))
            {
                SourcePass pass(batch, sources[s], s, begin, end, false);
                pass.Go(jobs, spread);
                shared = shared || pass.SharedTable();
            }
        for (std::size_t i = begin; i < end; ++i)
            sink.Emit(i, std::move(batch.outcomes[i]));
        begin = end;
    }
    RunTally t = tally();
    t.sharedTable = shared;
    return t;
}

namespace {

// The descriptors the jobs may hold, `reserved` set aside; 0: no limit.
std::uint64_t JobRoom(std::uint64_t reserved)
{
    const std::uint64_t room = sys::DescriptorRoom();
    return room == 0 ? 0 : room > reserved ? room - reserved : 1;
}

}  // namespace

unsigned CapJobsByDescriptors(unsigned jobs, std::uint64_t reserved)
{
    if (jobs <= 1)
        return jobs;
    const std::uint64_t room = JobRoom(reserved);
    return room == 0 ? jobs : static_cast<unsigned>(std::min<std::uint64_t>(jobs, room));
}

unsigned CapLanesByDescriptors(unsigned jobs, unsigned lanes, std::uint64_t reserved)
{
    if (lanes <= 1)
        return 1;
    const std::uint64_t room = JobRoom(reserved);
    if (room == 0)
        return lanes;
    const std::uint64_t perJob = room / std::max(jobs, 1u);
    return static_cast<unsigned>(std::clamp<std::uint64_t>(perJob, 1, lanes));
}

}  // namespace mdsum
