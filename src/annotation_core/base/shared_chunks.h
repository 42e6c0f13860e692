// A list kept as fixed-size chunks that copies of the list share: copying it copies a pointer
// per chunk, and changing one element copies only that element's chunk when another list
// still holds it. The undo journal keeps a list per entry that mostly repeats the entry
// before it; with one chunk per few hundred elements, an entry that changed one shape holds
// one chunk of its own and shares the rest.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace quorrin {

template <class T>
class SharedChunks {
public:
    static constexpr std::size_t CHUNK_SHIFT = 8;
    static constexpr std::size_t CHUNK_SIZE = std::size_t{1} << CHUNK_SHIFT;
    using Chunk = std::vector<T>;
    using value_type = T;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        const_iterator(const SharedChunks* list, std::size_t index) : list_(list), index_(index) {}
        reference operator*() const { return (*list_)[index_]; }
        pointer operator->() const { return &(*list_)[index_]; }
        reference operator[](difference_type n) const { return (*list_)[index_ + n]; }
        const_iterator& operator++() { ++index_; return *this; }
        const_iterator operator++(int) { const_iterator old = *this; ++index_; return old; }
        const_iterator& operator--() { --index_; return *this; }
        const_iterator operator--(int) { const_iterator old = *this; --index_; return old; }
        const_iterator& operator+=(difference_type n) { index_ += n; return *this; }
        const_iterator& operator-=(difference_type n) { index_ -= n; return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.index_ <=> b.index_;
        }

    private:
        const SharedChunks* list_ = nullptr;
        std::size_t index_ = 0;
    };

    SharedChunks() = default;
    SharedChunks(std::vector<T> values) {  // NOLINT: a plain list converts
        const std::size_t count = values.size();
        for (std::size_t begin = 0; begin < count; begin += CHUNK_SIZE) {
            const std::size_t end = std::min(count, begin + CHUNK_SIZE);
            auto chunk = std::make_shared<Chunk>();
            chunk->reserve(end - begin);
            for (std::size_t i = begin; i < end; ++i) chunk->push_back(std::move(values[i]));
            chunks_.push_back(std::move(chunk));
        }
        size_ = count;
    }

    // The number of chunks a list of `count` elements has, and where chunk `c` begins and ends.
    static std::size_t chunks_for(std::size_t count) { return (count + CHUNK_SIZE - 1) >> CHUNK_SHIFT; }
    static std::size_t chunk_begin(std::size_t c) { return c << CHUNK_SHIFT; }
    static std::size_t chunk_end(std::size_t c, std::size_t count) {
        return std::min(count, (c + 1) << CHUNK_SHIFT);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](std::size_t i) const {
        return (*chunks_[i >> CHUNK_SHIFT])[i & (CHUNK_SIZE - 1)];
    }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }
    void clear() {
        chunks_.clear();
        size_ = 0;
    }

    std::size_t chunk_count() const { return chunks_.size(); }
    // Whether chunk `c` is the very chunk `other` holds at `c`: then their elements there are
    // the same without looking at them.
    bool shares_chunk(std::size_t c, const SharedChunks& other) const {
        return c < chunks_.size() && c < other.chunks_.size() && chunks_[c] == other.chunks_[c];
    }

    // The element at `i` to change in place; its chunk is copied first when another list
    // holds it. User-interface thread only, as every list that shares the chunk.
    T& mutable_at(std::size_t i) {
        std::shared_ptr<Chunk>& chunk = chunks_[i >> CHUNK_SHIFT];
        if (chunk.use_count() > 1) chunk = std::make_shared<Chunk>(*chunk);
        return (*chunk)[i & (CHUNK_SIZE - 1)];
    }

    // Builds a list of `count` elements chunk by chunk: chunk `c` is `previous`'s own chunk at
    // `c` where `keep(c)` says so (it must then hold exactly the elements wanted there), else
    // `fill(c, chunk)` appends its elements to an empty chunk. Chunks are independent, so
    // `fill` may be called for several chunks at once by the caller's `run(count, body)`.
    template <class Keep, class Fill, class Run>
    static SharedChunks assemble(std::size_t count, const SharedChunks* previous, Keep keep,
                                 Fill fill, Run run) {
        SharedChunks list;
        list.size_ = count;
        list.chunks_.resize(chunks_for(count));
        run(list.chunks_.size(), [&](std::size_t first, std::size_t last) {
            for (std::size_t c = first; c < last; ++c) {
                if (previous && c < previous->chunks_.size() && keep(c)) {
                    list.chunks_[c] = previous->chunks_[c];
                    continue;
                }
                auto chunk = std::make_shared<Chunk>();
                chunk->reserve(chunk_end(c, count) - chunk_begin(c));
                fill(c, *chunk);
                list.chunks_[c] = std::move(chunk);
            }
        });
        return list;
    }

    // Takes `previous`'s chunk wherever it holds the same elements in the same places, so that
    // a list built anew element by element shares what did not change.
    template <class Same>
    void share_equal_chunks(const SharedChunks& previous, Same same) {
        for (std::size_t c = 0; c < chunks_.size() && c < previous.chunks_.size(); ++c) {
            const std::shared_ptr<Chunk>& mine = chunks_[c];
            const std::shared_ptr<Chunk>& theirs = previous.chunks_[c];
            if (mine == theirs || mine->size() != theirs->size()) continue;
            bool equal = true;
            for (std::size_t k = 0; k < mine->size() && equal; ++k) equal = same((*mine)[k], (*theirs)[k]);
            if (equal) chunks_[c] = theirs;
        }
    }

private:
    std::vector<std::shared_ptr<Chunk>> chunks_;
    std::size_t size_ = 0;
};

}  // namespace quorrin
