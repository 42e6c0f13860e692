// The undo journal at the size of a heavily annotated image: 100 entries of a 500-shape x
// 200-point document where each gesture moves one vertex of one shape, recorded the way the
// application records (the provider snapshots the live document). Reported per run: time per
// record, the heap the journal holds, and the bytes of the distinct shape copies it keeps, beside
// what one deep copy per entry would keep.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>
#include <unordered_set>

#include "annotation_core/document/document_service.h"
#include "runtime/history.h"

// Counts live heap bytes over all threads (the journal copies on several cores).
namespace {
std::atomic<long long> g_heap_bytes{0};
}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    g_heap_bytes.fetch_add(static_cast<long long>(malloc_usable_size(block)),
                           std::memory_order_relaxed);
    return block;
}
void operator delete(void* block) noexcept {
    if (!block) return;
    g_heap_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(block)),
                           std::memory_order_relaxed);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

using namespace quorrin;

constexpr int kShapes = 500;
constexpr int kPoints = 200;
constexpr int kEntries = 100;
constexpr double kMiB = 1024.0 * 1024.0;

std::vector<ShapeRecord> make_shapes() {
    std::vector<ShapeRecord> shapes;
    for (int s = 0; s < kShapes; ++s) {
        Json points = Json::array();
        for (int p = 0; p < kPoints; ++p) {
            double angle = 2.0 * M_PI * p / kPoints;
            points.push_back({100.0 + s + 40.0 * std::cos(angle), 80.5 + 40.0 * std::sin(angle)});
        }
        Json data = reserved_object(6);
        data["points"] = std::move(points);
        data["color"] = "#00FF00";
        data["name"] = "Leaf " + std::to_string(s);
        data["group"] = "Default";
        data["locked"] = false;
        data["class_id"] = s % 3;
        shapes.push_back(ShapeRecord{std::move(data), nullptr});
    }
    return shapes;
}

// Heap bytes owned by a value (its own node excluded), the way the standard containers hold it.
std::size_t json_bytes(const Json& value) {
    auto text_bytes = [](const std::string& text) {
        return text.capacity() > 15 ? text.capacity() + 1 : 0;
    };
    switch (value.type()) {
        case Json::value_t::string:
            return sizeof(std::string) + text_bytes(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            const auto& items = value.get_ref<const Json::array_t&>();
            std::size_t bytes = sizeof(Json::array_t) + items.capacity() * sizeof(Json);
            for (const Json& item : items) bytes += json_bytes(item);
            return bytes;
        }
        case Json::value_t::object: {
            const auto& members = value.get_ref<const Json::object_t&>();
            std::size_t bytes = sizeof(Json::object_t) +
                                members.capacity() * sizeof(Json::object_t::value_type);
            for (const auto& [key, item] : members) bytes += text_bytes(key) + json_bytes(item);
            return bytes;
        }
        default:
            return 0;
    }
}

// Bytes of the distinct shape values the journal keeps (recorded shapes and stored shapes of
// the document snapshots), and what one deep copy of both per entry would keep.
std::pair<double, double> shape_bytes(const std::vector<HistoryEntry>& entries) {
    std::unordered_set<const Json*> seen;
    double distinct = 0.0;
    double naive = 0.0;
    for (const HistoryEntry& entry : entries) {
        for (const SharedShape& shape : entry.snapshot) {
            double bytes = static_cast<double>(json_bytes(shape->data));
            naive += bytes;
            if (seen.insert(&shape->data).second) distinct += bytes;
        }
        for (const SharedJson& polygon : entry.document_snapshot->polygons) {
            double bytes = static_cast<double>(json_bytes(*polygon));
            naive += bytes;
            if (seen.insert(polygon.get()).second) distinct += bytes;
        }
    }
    return {distinct, naive};
}

struct LiveDocument {
    DocumentService document;
    std::vector<ShapeRecord> original = make_shapes();

    StateProvider provider() {
        return [this] { return DocumentSnapshot::from_state(document.snapshot(), 0); };
    }
    // The application's provider: the snapshot taken against the journal's newest entry.
    StateProvider provider(const std::optional<HistoryManager>& journal) {
        return [this, &journal] {
            const DocumentSnapshot* previous = nullptr;
            if (journal && !journal->entries().empty()) {
                previous = journal->entries().back().document_snapshot.get();
            }
            return DocumentSnapshot::of_document(document, previous);
        };
    }
    // One drag of one vertex of one shape, edited in place as the vertex tool does.
    void gesture(int step) {
        Json& point = document.shapes[static_cast<std::size_t>(step * 37 % kShapes)]
                          .data["points"][static_cast<std::size_t>(step % kPoints)];
        point[0] = point[0].get<double>() + 1.5;
    }
};

void per_record_counters(benchmark::State& state) {
    // Seconds per record, printed with an SI prefix ("25m" is 25 ms).
    state.counters["s_per_record"] = benchmark::Counter(
        kEntries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RecordGestures(benchmark::State& state) {
    const bool with_provider = state.range(0) != 0;
    LiveDocument live;
    double held = 0.0;
    std::pair<double, double> bytes;
    std::optional<HistoryManager> history;
    for (auto _ : state) {
        state.PauseTiming();
        live.document.shapes = live.original;
        const long long before = g_heap_bytes.load();
        state.ResumeTiming();

        history.emplace(kEntries, with_provider ? live.provider(history) : StateProvider{});
        history->log_action("Initial Image Baseline", live.document.shapes);
        for (int step = 1; step < kEntries; ++step) {
            live.gesture(step);
            history->log_action("Moved vertex", live.document.shapes);
        }

        state.PauseTiming();
        held = static_cast<double>(g_heap_bytes.load() - before);
        if (with_provider) bytes = shape_bytes(history->history());
        history.reset();
        state.ResumeTiming();
    }
    per_record_counters(state);
    state.counters["held_MiB"] = held / kMiB;
    if (with_provider) {
        state.counters["distinct_shape_MiB"] = bytes.first / kMiB;
        state.counters["naive_shape_MiB"] = bytes.second / kMiB;
    }
}
BENCHMARK(BM_RecordGestures)->ArgName("provider")->Arg(1)->Arg(0)->Iterations(5)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// The application's share of each record: normalising and snapshotting the live document after
// one vertex moved, from scratch (previous:0) or against the snapshot before the move.
void BM_ProviderSnapshot(benchmark::State& state) {
    const bool against_previous = state.range(0) != 0;
    LiveDocument live;
    live.document.shapes = live.original;
    const DocumentSnapshot previous = DocumentSnapshot::of_document(live.document);
    live.gesture(1);
    for (auto _ : state) {
        DocumentSnapshot snapshot =
            DocumentSnapshot::of_document(live.document, against_previous ? &previous : nullptr);
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_ProviderSnapshot)->ArgName("previous")->Arg(0)->Arg(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Reference: a journal that deep-copies the shapes and the document mapping for every entry.
void BM_NaiveDeepCopies(benchmark::State& state) {
    LiveDocument live;
    double held = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        live.document.shapes = live.original;
        const long long before = g_heap_bytes.load();
        state.ResumeTiming();

        std::vector<std::pair<std::vector<ShapeRecord>, Json>> entries;
        for (int step = 0; step < kEntries; ++step) {
            if (step > 0) live.gesture(step);
            entries.emplace_back(live.document.shapes, live.provider()().to_mapping());
        }

        state.PauseTiming();
        held = static_cast<double>(g_heap_bytes.load() - before);
        entries.clear();
        state.ResumeTiming();
    }
    per_record_counters(state);
    state.counters["held_MiB"] = held / kMiB;
}
BENCHMARK(BM_NaiveDeepCopies)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
