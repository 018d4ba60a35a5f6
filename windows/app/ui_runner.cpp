#include "app/ui.h"

namespace app {

client::Status runnerHandle::Status() { return r.Status(); }

base::Result<void> runnerHandle::SelectServer(std::string_view addr, std::string_view name) {
    return r.SelectServer(addr, name);
}

base::Result<void> runnerHandle::SubmitPIN(std::string_view pin) { return r.SubmitPIN(pin); }

void runnerHandle::ForgetServer() { r.ForgetServer(); }

void runnerHandle::SetCmdAsCtrl(bool on) { r.SetCmdAsCtrl(on); }

}  // namespace app
