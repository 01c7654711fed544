#include "listened-dirs.h"

#include <algorithm>
#include <utility>

namespace {

// End of string below "/" below every other byte.
int rank(std::string_view s, size_t i)
{
    if (i == s.size())
        return 0;
    unsigned char c = static_cast<unsigned char>(s[i]);
    return c == '/' ? 1 : c + 1;
}

bool is_below(std::string_view path, std::string_view dir)
{
    return path.size() > dir.size() && path[dir.size()] == '/' &&
           path.compare(0, dir.size(), dir) == 0;
}

} // namespace

bool PathOrder::operator()(std::string_view a, std::string_view b) const
{
    size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < common && a[i] == b[i])
        ++i;
    return rank(a, i) < rank(b, i);
}

std::optional<std::string> ListenedDirs::directory_of(std::string_view key)
{
    size_t slash = key.rfind('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    if (slash == 0)
        return std::string("/");
    return std::string(key.substr(0, slash));
}

// The root covers no other directory: a key right below the root and a key in
// a first-level directory both have their directory registered.
bool ListenedDirs::has_covering_ancestor(std::string_view dir) const
{
    for (size_t slash = dir.find('/', 1); slash != std::string_view::npos;
         slash = dir.find('/', slash + 1)) {
        if (present_.find(dir.substr(0, slash)) != present_.end())
            return true;
    }
    return false;
}

void ListenedDirs::list(DirectoryMap::iterator dir)
{
    dir->second.listed = true;
    dir->second.listed_at = *dir->second.observers.rbegin();
    listed_.emplace(dir->second.listed_at, dir);
}

void ListenedDirs::unlist(DirectoryMap::iterator dir)
{
    listed_.erase(dir->second.listed_at);
    dir->second.listed = false;
}

void ListenedDirs::add_observer(std::string_view key, uint64_t sequence)
{
    std::optional<std::string> path = directory_of(key);
    if (!path)
        return;
    auto dir = present_.try_emplace(*path).first;
    dir->second.observers.insert(sequence);

    if (dir->second.listed) {
        // Still listed, now behind every other directory: its newest observer
        // is the newest of all.
        unlist(dir);
        list(dir);
        return;
    }
    if (has_covering_ancestor(*path))
        return;

    list(dir);
    pending_.added.push_back(*path);
    if (*path == "/")
        return;
    // It now covers whatever was listed below it.
    std::vector<std::pair<uint64_t, std::string>> uncovered;
    for (auto below = std::next(dir); below != present_.end() && is_below(below->first, *path);
         ++below) {
        if (!below->second.listed)
            continue;
        uncovered.emplace_back(below->second.listed_at, below->first);
        unlist(below);
    }
    std::sort(uncovered.begin(), uncovered.end());
    for (auto &entry : uncovered)
        pending_.removed.push_back(std::move(entry.second));
}

void ListenedDirs::remove_observer(std::string_view key, uint64_t sequence)
{
    std::optional<std::string> path = directory_of(key);
    if (!path)
        return;
    auto dir = present_.find(*path);
    if (dir == present_.end() || dir->second.observers.erase(sequence) == 0)
        return;

    if (!dir->second.observers.empty()) {
        // Same set; the directory moves back to where its newest remaining
        // observer puts it.
        if (dir->second.listed) {
            unlist(dir);
            list(dir);
        }
        return;
    }
    bool was_listed = dir->second.listed;
    if (was_listed)
        unlist(dir);
    auto next = present_.erase(dir);
    if (!was_listed)
        return;

    pending_.removed.push_back(*path);
    if (*path == "/")
        return;
    // What it covered is now covered by nothing, unless by another directory
    // below it; descendants follow their ancestors in PathOrder.
    std::vector<std::pair<uint64_t, std::string>> uncovered;
    std::string_view cover;
    for (auto below = next; below != present_.end() && is_below(below->first, *path); ++below) {
        if (!cover.empty() && is_below(below->first, cover))
            continue;
        list(below);
        uncovered.emplace_back(below->second.listed_at, below->first);
        cover = below->first;
    }
    std::sort(uncovered.begin(), uncovered.end());
    for (auto &entry : uncovered)
        pending_.added.push_back(std::move(entry.second));
}

ListenedDirs::Changes ListenedDirs::take_changes()
{
    return std::exchange(pending_, Changes{});
}

std::vector<std::string> ListenedDirs::listed() const
{
    std::vector<std::string> paths;
    paths.reserve(listed_.size());
    for (const auto &entry : listed_)
        paths.push_back(entry.second->first);
    return paths;
}

void ListenedDirs::clear()
{
    listed_.clear();
    present_.clear();
    pending_ = Changes{};
}
