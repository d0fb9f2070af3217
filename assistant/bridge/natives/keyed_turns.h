// Turns by key: jobs that work on the same file (a cached download, a head
// file) take that file's turn and run one after the other, while jobs on
// other files go on side by side. A turn is held for as long as its Turn
// object lives.
//
// Threads: any; take() blocks the calling job thread until the key is free.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace oq {

class KeyedTurns {
  public:
    class Turn {
      public:
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

      private:
        friend class KeyedTurns;
        Turn(KeyedTurns& owner, std::string key) : owner_(&owner), key_(std::move(key)) {}
        KeyedTurns* owner_;
        std::string key_;
    };

    // Waits until no other Turn of `key` lives, then takes it.
    Turn take(const std::string& key);
    // Jobs waiting in take() now, for all keys.
    int waiting() const;

  private:
    void release(const std::string& key);

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::set<std::string> held_;
    int waiting_ = 0;
};

// The process's turns of the preview and asset jobs: one per cached preview
// file, and one per asset (by the name its download is cached under) for a
// whole preparation.
KeyedTurns& previewFileTurns();
KeyedTurns& preparationTurns();

} // namespace oq
