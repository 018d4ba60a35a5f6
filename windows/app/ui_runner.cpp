/*
 * RunnerHandle forwards each of its six calls unchanged to the runner_ it wraps and returns
 * whatever that runner returns, adding no state or checks of its own.
 */
#include "app/ui.h"

namespace app {

client::Status RunnerHandle::Status() { return runner_.Status(); }

base::Result<void> RunnerHandle::SelectServer(std::string_view addr, std::string_view name) {
    return runner_.SelectServer(addr, name);
}

base::Result<void> RunnerHandle::SubmitPIN(std::string_view pin) { return runner_.SubmitPIN(pin); }

void RunnerHandle::ForgetServer() { runner_.ForgetServer(); }

void RunnerHandle::SetCmdAsCtrl(bool on) { runner_.SetCmdAsCtrl(on); }

void RunnerHandle::Reconnect(std::string_view why) { runner_.Reconnect(why); }

}  // namespace app
