// Notes whether the open document changed while a command's work ran away from the
// user-interface thread, so that a result made from an earlier copy is not applied over the
// change. User-interface thread only.
#pragma once

#include <cstdint>

#include "annotation_core/document/event_bus.h"

namespace quorrin {

class DocumentChangeWatch {
public:
    // Watches from now on; `image_generation` is the working image's generation now, compared
    // with `now_generation` by changed().
    DocumentChangeWatch(EventBus& bus, std::uint64_t image_generation)
        : bus_(bus), image_generation_(image_generation) {
        token_ = bus_.subscribe("*", [this](const DomainEvent& event) {
            if (event.name.starts_with("document.")) document_changed_ = true;
        });
    }
    ~DocumentChangeWatch() { bus_.unsubscribe(token_); }
    DocumentChangeWatch(const DocumentChangeWatch&) = delete;
    DocumentChangeWatch& operator=(const DocumentChangeWatch&) = delete;

    // True once a document event was published or the working image was replaced.
    bool changed(std::uint64_t now_generation) const {
        return document_changed_ || now_generation != image_generation_;
    }

private:
    EventBus& bus_;
    int token_ = 0;
    std::uint64_t image_generation_ = 0;
    bool document_changed_ = false;
};

}  // namespace quorrin
