/*
 * Each BlockingWait keeps the hooks its thread had when it was built, so its leave matches its
 * enter even if the hooks change meanwhile.
 */
#include "platform/blocking.h"

namespace {

thread_local const BlockingHooks* threadHooks = nullptr;

}  // namespace

void setBlockingHooks(const BlockingHooks* hooks) { threadHooks = hooks; }

BlockingWait::BlockingWait() : hooks_(threadHooks) {
    if (hooks_) hooks_->enter(hooks_->context);
}

BlockingWait::~BlockingWait() {
    if (hooks_) hooks_->leave(hooks_->context);
}
