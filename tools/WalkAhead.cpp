#include "tools/WalkAhead.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "tools/Terminal.h"

namespace mdsum::sys {

struct WalkAhead::Job {
    enum State { kQueued, kRunning, kDone } state = kQueued;  // guarded by the pool's mutex
    bool failed = false;  // the helper could not finish it (memory): the walk lists it itself
    Listing listing;
};

namespace {

// How long an idle helper or the waiting walk sleeps before it looks again;
// a wake-up cuts it short.
constexpr std::chrono::milliseconds kIdleTick{100};

// Sorts entries in the byte order of their names (std::string compares as
// unsigned bytes). Each name's first eight bytes, zero-padded, as one
// big-endian number order the names as their bytes do wherever two of
// these numbers differ, which in a directory of similar names settles
// nearly every comparison without comparing the strings; the rest are
// compared whole. The entries are moved once, into their places.
void SortByName(std::vector<DirectoryEntry>& entries)
{
    struct Keyed {
        std::uint64_t key;
        std::size_t at;
    };
    std::vector<Keyed> order(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        std::uint64_t key = 0;
        for (std::size_t b = 0; b < 8; ++b)
            key = key << 8 | (b < name.size() ? static_cast<unsigned char>(name[b]) : 0u);
        order[i] = {key, i};
    }
    std::sort(order.begin(), order.end(), [&entries](const Keyed& a, const Keyed& b) {
        return a.key != b.key ? a.key < b.key : entries[a.at].name < entries[b.at].name;
    });
    std::vector<DirectoryEntry> sorted;
    sorted.reserve(entries.size());
    for (const Keyed& k : order)
        sorted.push_back(std::move(entries[k.at]));
    entries = std::move(sorted);
}

}  // namespace

void ListNow(const WalkSystem& system, Listing& listing)
{
    const std::string& name = listing.system.empty() ? listing.path : listing.system;
    listing.opened = system.Open(name, listing.parent.get(), listing.base, listing.dir, listing.reason);
    if (!listing.opened)
        return;
    listing.listed = system.List(name, listing.dir, listing.entries, listing.reason);
    SortByName(listing.entries);
}

WalkAhead::WalkAhead(std::shared_ptr<const WalkSystem> system, unsigned helpers) : system_(std::move(system))
{
    if (helpers == 0)
        return;
    // Helpers never take the fatal signals: the thread that draws the
    // progress line does.
    const HoldFatalSignals hold;
    try {
        wakes_.reserve(helpers);
        threads_.reserve(helpers);
        for (unsigned i = 0; i < helpers; ++i) {
            wakes_.push_back(std::make_unique<WakeUp>());
            WakeUp& wake = *wakes_.back();
            Thread thread;
            if (!thread.Start([this, &wake] { Help(wake); }))
                break;
            threads_.push_back(std::move(thread));
        }
    } catch (...) {
        // Fewer helpers than asked: the walk goes on with those there are.
    }
}

WalkAhead::~WalkAhead()
{
    {
        const LockGuard lock(mutex_);
        stop_ = true;
    }
    for (const std::unique_ptr<WakeUp>& wake : wakes_)
        wake->Wake();
    for (Thread& thread : threads_)
        thread.Join();
}

std::shared_ptr<WalkAhead::Job> WalkAhead::Submit(Listing listing)
{
    auto job = std::make_shared<Job>();
    job->listing = std::move(listing);
    {
        const LockGuard lock(mutex_);
        queue_.push_back(job);
    }
    for (std::size_t i = 0; i < threads_.size(); ++i)
        wakes_[i]->Wake();
    return job;
}

Listing WalkAhead::Take(Job& job)
{
    for (;;) {
        Job::State state;
        {
            const LockGuard lock(mutex_);
            state = job.state;
            if (state == Job::kQueued) {
                job.state = Job::kRunning;  // the walk's own now
                std::erase_if(queue_, [&](const std::shared_ptr<Job>& j) { return j.get() == &job; });
            }
        }
        if (state == Job::kQueued || (state == Job::kDone && job.failed)) {
            Listing listing = std::move(job.listing);
            listing.opened = listing.listed = false;
            listing.entries.clear();
            listing.reason.clear();
            listing.dir = {};
            ListNow(*system_, listing);
            return listing;
        }
        if (state == Job::kDone)
            return std::move(job.listing);
        done_.Wait(kIdleTick);
    }
}

void WalkAhead::Drop(Job& job)
{
    const LockGuard lock(mutex_);
    if (job.state == Job::kQueued)
        std::erase_if(queue_, [&](const std::shared_ptr<Job>& j) { return j.get() == &job; });
}

void WalkAhead::Help(WakeUp& wake) noexcept
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            const LockGuard lock(mutex_);
            if (stop_)
                return;
            if (!queue_.empty()) {
                job = std::move(queue_.front());
                queue_.pop_front();
                job->state = Job::kRunning;
            }
        }
        if (job == nullptr) {
            wake.Wait(kIdleTick);
            continue;
        }
        try {
            ListNow(*system_, job->listing);
        } catch (...) {
            job->failed = true;
        }
        {
            const LockGuard lock(mutex_);
            job->state = Job::kDone;
        }
        done_.Wake();
    }
}

}  // namespace mdsum::sys

namespace mdsum::sys {
namespace {

// A walk run on its own thread: the steps it gives wait in a queue, up to
// `ahead` of them, for the caller's Next.
class Background final : public TreeWalk {
public:
    Background(std::unique_ptr<TreeWalk> walk, std::size_t ahead)
        : walk_(std::move(walk)), ahead_(std::max<std::size_t>(ahead, 1))
    {
    }

    ~Background() override
    {
        {
            const LockGuard lock(mutex_);
            stop_ = true;
        }
        room_.Wake();
        thread_.Join();
    }

    std::unique_ptr<TreeWalk> Release() { return std::move(walk_); }

    void Recycle(SpentSteps& spent) override
    {
        if (spent.Empty())
            return;
        const auto append = [](auto& to, auto& from) {
            if (to.empty())
                to.swap(from);
            else
                to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
        };
        try {
            const LockGuard lock(mutex_);
            append(spent_.names, spent.names);
            append(spent_.dirs, spent.dirs);
        } catch (const std::bad_alloc&) {
            // Freed here instead.
        }
        spent.Clear();
    }

    bool Start()
    {
        const HoldFatalSignals hold;  // the walk's thread never takes them
        return thread_.Start([this] { Produce(); });
    }

    bool Next(WalkEntry& entry) override
    {
        while (taken_ == local_.size()) {
            local_.clear();
            taken_ = 0;
            bool over = false, failed = false;
            {
                const LockGuard lock(mutex_);
                local_.swap(queue_);  // everything there is, at one lock
                over = over_;
                failed = failed_;
            }
            room_.Wake();
            if (!local_.empty())
                break;
            if (failed)
                throw std::bad_alloc();
            if (over)
                return false;
            ready_.Wait(kIdleTick);
        }
        entry = std::move(local_[taken_++]);
        return true;
    }

private:
    void Produce() noexcept
    {
        bool failed = false;
        try {
            SpentSteps spent;
            for (WalkEntry entry; walk_->Next(entry);) {
                for (;;) {
                    bool first = false;
                    {
                        const LockGuard lock(mutex_);
                        if (stop_)
                            return;
                        if (queue_.size() < ahead_) {
                            first = queue_.empty();
                            queue_.push_back(std::move(entry));
                            entry = {};
                        }
                        std::swap(spent, spent_);
                    }
                    spent.Clear();  // what was given back, freed on the thread that made it
                    // The caller waits only on an empty queue: the first
                    // step into it is the one worth a wake-up.
                    if (first)
                        ready_.Wake();
                    if (entry.name.empty())
                        break;
                    ready_.Wake();
                    room_.Wait(kIdleTick);
                }
            }
        } catch (...) {
            failed = true;
        }
        {
            const LockGuard lock(mutex_);
            over_ = true;
            failed_ = failed;
        }
        ready_.Wake();
    }

    std::unique_ptr<TreeWalk> walk_;  // used by the walk's thread alone once started
    const std::size_t ahead_;
    Mutex mutex_;
    std::vector<WalkEntry> queue_;  // guarded by mutex_
    SpentSteps spent_;              // guarded by mutex_: given back, to be freed on the walk's thread
    bool over_ = false;             // guarded by mutex_: the walk has given its last step
    bool failed_ = false;           // guarded by mutex_: ... or ran out of memory
    bool stop_ = false;             // guarded by mutex_
    WakeUp ready_;                  // raised when steps wait or the walk is over
    WakeUp room_;                   // raised when the queue has been emptied
    std::vector<WalkEntry> local_;  // the caller's: taken from the queue at once
    std::size_t taken_ = 0;
    Thread thread_;
};

}  // namespace

std::unique_ptr<TreeWalk> WalkInBackground(std::unique_ptr<TreeWalk>& walk, std::size_t ahead)
{
    auto background = std::make_unique<Background>(std::move(walk), ahead);
    try {
        if (background->Start())
            return background;
    } catch (...) {
    }
    walk = background->Release();
    return nullptr;
}

}  // namespace mdsum::sys
