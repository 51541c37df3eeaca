// mdsum --update: adds a line for each file that a digest list does not
// name yet, in the list's own form, and puts the longer list in the old
// one's place at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "tools/Exclusions.h"
#include "tools/ListEncoding.h"
#include "tools/Mode.h"
#include "tools/NameSet.h"
#include "tools/Options.h"
#include "tools/Output.h"
#include "tools/Walk.h"

namespace mdsum {

// What the list to update holds and how its lines are written.
struct ListForm {
    bool exists = false;
    ListEncoding encoding = ListEncoding::Utf8;
    std::int32_t algorithm = 0;  // a CryptoAPI id
    bool tagged = false;
    bool binary = false;
    bool reversed = false;         // "DIGEST NAME", with one blank
    bool crlf = false;             // its lines end in "\r\n"
    bool endsInNewline = true;     // its last line is whole
    NameSet names;                 // every name its lines give, sealed
    std::unique_ptr<sys::ListLock> lock;  // held from the read to the replacement
};

// Reads options.updateList (missing: a new list, in the form the options
// give). False with the message when it cannot be read, or when its lines
// do not say their algorithm and neither -a nor the program's name does,
// so that digests of another algorithm would be added.
bool ReadListForm(const Options& options, ListForm& form, std::string& error);

class UpdateMode final : public Mode {
public:
    // Each batch item is of the one source, which digests form.algorithm.
    UpdateMode(const Options& options, ListForm form, Console& console);
    ~UpdateMode() override;

    bool NextBatch() override;
    void Emit(std::size_t item, Outcome&& outcome) override;
    int Status() const override { return status_; }

private:
    // Whether the walk's name is for the list to take: not named by it, by
    // an earlier operand, or the list itself.
    bool IsNew(const std::string& name);
    // Appends bytes to the new list; on failure says why, once.
    void Write(std::string_view bytes);
    // Puts the new list in place when nothing failed, else says that the
    // old one stays.
    void Finish();

    const Options& options_;
    ListForm form_;
    std::string algorithmName_;
    const Exclusions exclusions_;
    std::unique_ptr<sys::Replacement> replacement_;
    std::unordered_set<std::string> added_;  // compared names of the files added
    std::size_t nextOperand_ = 0;
    std::unique_ptr<sys::TreeWalk> walk_;
    std::vector<std::string> reasons_;  // per batch item: why the walk could not give it
    bool started_ = false, finished_ = false, failed_ = false, writeFailed_ = false;
    std::size_t lines_ = 0;  // lines added
    int status_ = 0;
};

}  // namespace mdsum
