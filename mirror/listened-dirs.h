// The set of directories GConf must listen to so that every observed key's
// change reaches us: the parent directory of each observed key, minus every
// directory that an ancestor (other than "/") already covers.
//
// The listed order is the order a full recomputation would give (directories
// ordered by the newest observer of each), and each change reports exactly the
// additions (in listed order) and removals (in the old listed order) that such
// a recomputation would make, at a cost that grows with the tree depth and the
// number of directories affected rather than with every observed key.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Orders paths component by component: "/" sorts before every other
// character, so a directory's descendants directly follow it.
struct PathOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

class ListenedDirs {
public:
    struct Changes {
        std::vector<std::string> added;
        std::vector<std::string> removed;
    };

    // The directory to listen to for a key: everything before its last "/",
    // "/" for a key right below the root, nothing for a key without "/".
    static std::optional<std::string> directory_of(std::string_view key);

    // An observer record of `key` was created (sequence numbers grow with
    // each record) or released. Each call must be followed by take_changes().
    void add_observer(std::string_view key, uint64_t sequence);
    void remove_observer(std::string_view key, uint64_t sequence);
    Changes take_changes();

    // The listed directories, front to back.
    std::vector<std::string> listed() const;
    void clear();

private:
    struct Directory {
        std::set<uint64_t> observers;   // sequence numbers of the keys right in it
        bool listed = false;
        uint64_t listed_at = 0;         // newest observer when it was listed
    };
    using DirectoryMap = std::map<std::string, Directory, PathOrder>;

    bool has_covering_ancestor(std::string_view dir) const;
    void list(DirectoryMap::iterator dir);
    void unlist(DirectoryMap::iterator dir);

    DirectoryMap present_;                                   // every directory with observers
    std::map<uint64_t, DirectoryMap::iterator> listed_;      // ordered by listed_at
    Changes pending_;
};
