// The tree walk ahead of its caller, on threads of its own. Directories are
// listed ahead of the walk on helper threads: the walk hands over the
// directories it will enter next, and takes each listing when it gets
// there, so that opening and reading directories runs beside the walk and
// several at once. A listing no helper has started is done by the walk
// itself, so nothing waits on a helper that is busy or missing. The walk
// itself may run on a thread of its own (WalkInBackground, tools/Walk.h).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/Threads.h"
#include "tools/WalkSystem.h"

namespace mdsum::sys {

// One directory listed: what to list, and what came of it.
struct Listing {
    std::string path;                   // as printed
    std::string system;                 // the system's name for it, when not path
    std::shared_ptr<Directory> parent;  // held open (path.substr(base) is its entry there), or null
    std::size_t base = 0;

    bool opened = false;                  // false: reason says why it could not be opened
    OpenedDirectory dir;
    bool listed = false;                  // false: opened, but it could not be read
    std::string reason;                   // why not opened or read, or where the listing broke off
    std::vector<DirectoryEntry> entries;  // in the byte order of their names
};

// Lists one directory on the calling thread.
void ListNow(const WalkSystem& system, Listing& listing);

class WalkAhead {
public:
    struct Job;

    // Up to `helpers` threads, started with the fatal signals held; fewer
    // when the system gives fewer.
    WalkAhead(std::shared_ptr<const WalkSystem> system, unsigned helpers);
    ~WalkAhead();
    WalkAhead(const WalkAhead&) = delete;
    WalkAhead& operator=(const WalkAhead&) = delete;

    // Whether any helper runs.
    bool Helping() const { return !threads_.empty(); }

    // Queues a listing for a helper.
    std::shared_ptr<Job> Submit(Listing listing);
    // The job's listing: waits for the helper on it, or lists it here when
    // none has started on it (or one failed to).
    Listing Take(Job& job);
    // Drops a job that will not be taken.
    void Drop(Job& job);

private:
    void Help(WakeUp& wake) noexcept;

    std::shared_ptr<const WalkSystem> system_;
    Mutex mutex_;
    std::deque<std::shared_ptr<Job>> queue_;  // guarded by mutex_
    bool stop_ = false;                       // guarded by mutex_
    WakeUp done_;                             // raised by a helper that finished a job
    std::vector<std::unique_ptr<WakeUp>> wakes_;  // one per helper
    std::vector<Thread> threads_;
};

}  // namespace mdsum::sys
