/*
 * Checks a callback that reaches its owner through a weak pointer: it calls the member while the
 * owner lives and does nothing afterwards. Owner records its calls as text, so the tests can
 * compare which ones came through and with which arguments. A bound weak value reaches the member
 * as a shared pointer, and the call is dropped once that value has gone.
 */
#include "link/bind_weak.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvane::link {
namespace {

struct Owner : std::enable_shared_from_this<Owner> {
    void record(const std::string& bound, int argument) { calls.push_back(bound + std::to_string(argument)); }
    void withEndpoint(const std::shared_ptr<int>& endpoint, int argument) {
        calls.push_back(std::to_string(*endpoint + argument));
    }
    // The log lies outside the owner, because the owner may be destroyed as soon as this returns.
    void releaseSelf(std::vector<std::string>* log) {
        holder.reset();
        log->push_back(weak_from_this().expired() ? "gone" : "alive");
    }

    std::vector<std::string> calls;
    // Points back at its own object, which therefore lives on until releaseSelf() clears it.
    std::shared_ptr<Owner> holder;
};

TEST(BindWeak, CallsTheMemberWithBoundValuesThenTheCallsArguments) {
    auto owner = std::make_shared<Owner>();
    std::function<void(int)> callback =
        bindWeak(owner->weak_from_this(), &Owner::record, std::string("tick "));
    callback(1);
    callback(2);
    EXPECT_EQ(owner->calls, (std::vector<std::string>{"tick 1", "tick 2"}));
}

TEST(BindWeak, DoesNothingOnceTheOwnerOrABoundWeakValueIsGone) {
    auto owner = std::make_shared<Owner>();
    auto endpoint = std::make_shared<int>(40);
    std::function<void(int)> callback =
        bindWeak(owner->weak_from_this(), &Owner::withEndpoint, std::weak_ptr<int>(endpoint));
    callback(2);
    // Only the endpoint goes here; the owner still lives, so the dropped call is due to the bound
    // value alone.
    endpoint.reset();
    callback(3);
    EXPECT_EQ(owner->calls, (std::vector<std::string>{"42"}));

    std::weak_ptr<Owner> watch = owner;
    // With nothing bound, both of the member's arguments come from the call.
    std::function<void(const std::string&, int)> late =
        [callback = bindWeak(watch, &Owner::record)](const std::string& text, int n) { callback(text, n); };
    owner.reset();
    EXPECT_TRUE(watch.expired()) << "the callback must not keep its owner alive";
    late("after ", 1);
}

TEST(BindWeak, TheOwnerStaysAliveUntilTheMemberReturns) {
    std::vector<std::string> log;
    std::weak_ptr<Owner> watch;
    std::function<void()> callback;
    {
        auto owner = std::make_shared<Owner>();
        owner->holder = owner;
        watch = owner;
        callback = bindWeak(watch, &Owner::releaseSelf, &log);
    }
    // The member drops the last other reference; the call's own lock keeps the owner until it returns.
    callback();
    EXPECT_EQ(log, (std::vector<std::string>{"alive"}));
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace morvane::link
