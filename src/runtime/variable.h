// An observable value that widgets bind to (a setting, an adjustment): get, set and callbacks
// run after every set, in the order they were added.
#pragma once

#include <functional>
#include <map>
#include <utility>

namespace quorrin {

template <class T>
class Variable {
public:
    using Callback = std::function<void(const T&)>;

    explicit Variable(T value = T()) : value_(std::move(value)) {}
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

    const T& get() const { return value_; }
    void set(T value) {
        value_ = std::move(value);
        // A callback may add or remove callbacks; run over a copy.
        const auto callbacks = callbacks_;
        for (const auto& [id, callback] : callbacks) callback(value_);
    }
    int add_callback(Callback callback) {
        callbacks_.emplace(next_id_, std::move(callback));
        return next_id_++;
    }
    bool remove_callback(int id) { return callbacks_.erase(id) > 0; }

private:
    T value_;
    std::map<int, Callback> callbacks_;
    int next_id_ = 1;
};

}  // namespace quorrin
