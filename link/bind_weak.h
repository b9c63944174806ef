#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace morvane::link {

namespace detail {

// A bound std::weak_ptr locked for one call; any other bound value as it is.
template <class T>
const T& lockedOrSelf(const T& value) {
    return value;
}
template <class T>
std::shared_ptr<T> lockedOrSelf(const std::weak_ptr<T>& value) {
    return value.lock();
}

template <class T>
struct IsWeakPointer : std::false_type {};
template <class T>
struct IsWeakPointer<std::weak_ptr<T>> : std::true_type {};

// Whether what a bound value of type Bound gave for this call may be passed on.
template <class Bound, class Locked>
bool isPresent(const Locked& locked) {
    if constexpr (IsWeakPointer<Bound>::value) {
        return locked != nullptr;
    } else {
        return true;
    }
}

}  // namespace detail

// A callback that holds its owner weakly: each call locks the owner and, while it still exists,
// calls the member on it with the bound values followed by the call's own arguments. A bound
// std::weak_ptr (an endpoint, a peer) is locked for the call as well and passed on as its
// std::shared_ptr; when the owner or any of them is gone, the call does nothing. So a closure
// handed to a queue, timer, source or connection never keeps its owner alive and never touches
// it after its end. The member runs with the owner locked for the whole call, so it may drop the
// owner's last other reference safely.
template <class Owner, class Member, class... Bound>
auto bindWeak(std::weak_ptr<Owner> owner, Member member, Bound... bound) {
    return [owner = std::move(owner), member, ... bound = std::move(bound)](auto&&... arguments) {
        auto self = owner.lock();
        if (!self) return;
        [&](const auto&... locked) {
            if ((detail::isPresent<Bound>(locked) && ...))
                std::invoke(member, *self, locked..., std::forward<decltype(arguments)>(arguments)...);
        }(detail::lockedOrSelf(bound)...);
    };
}

}  // namespace morvane::link
