// A non-owning reference to a piece of host work (a function or a lambda) that the check
// machinery runs while it holds the guest state: no copy, no allocation.
#pragma once

#include <type_traits>
#include <utility>

namespace native {

template <typename Result>
class BasicWork {
public:
    // A function, a lambda without captures, or any other callable, which must then
    // outlive the call it is passed to.
    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, BasicWork> &&
                 std::is_invocable_r_v<Result, std::remove_reference_t<F>&>)
    BasicWork(F&& callable) {
        if constexpr (std::is_convertible_v<F&&, Result (*)()>) {
            target_.function = callable;
            call_ = &call_function;
        } else {
            target_.object = const_cast<void*>(static_cast<const void*>(&callable));
            call_ = &call_object<std::remove_reference_t<F>>;
        }
    }

    Result operator()() const { return call_(target_); }

private:
    union Target {
        void* object;
        Result (*function)();
    };

    static Result call_function(Target t) { return t.function(); }
    template <typename F>
    static Result call_object(Target t) {
        return (*static_cast<F*>(t.object))();
    }

    Target target_;
    Result (*call_)(Target);
};

using Work = BasicWork<void>;
// Work that answers a loop hook's continuation code.
using LoopWork = BasicWork<uint32_t>;

}  // namespace native
