// Base of every facet of the application object: a facet reaches the whole object, and so the
// members of every other facet, through self().
#pragma once

namespace quorrin {

class OstrealApp;

template <class Facet>
class AppFacet {
protected:
    // The downcast is resolved where the facet's members are defined, with OstrealApp complete.
    template <class App = OstrealApp>
    App& self() {
        return static_cast<App&>(static_cast<Facet&>(*this));
    }
    template <class App = OstrealApp>
    const App& self() const {
        return static_cast<const App&>(static_cast<const Facet&>(*this));
    }
};

}  // namespace quorrin
