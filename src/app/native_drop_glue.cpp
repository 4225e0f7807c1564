// The window as a drop target: drags from file managers and browsers are
// read on the drop thread and left in the jobs' drop state, where the
// frame's hover and drop steps find them; each change wakes the window.
#include "app/app.h"

#include <algorithm>
#include <unistd.h>

namespace app {

namespace {

std::string local_host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

bool offers_files_or_links(std::span<std::string const> offered) {
    return std::any_of(offered.begin(), offered.end(),
                       [](std::string const& type) { return type == "text/uri-list" || type == "text/x-moz-url"; });
}

}  // namespace

bool DropGate::let_in(jobs::DroppedPayload payload) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    jobs::append_dropped(std::move(payload));
    return true;
}

void DropGate::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

std::shared_ptr<DropGate> register_drop_target(hobrel::StartContext const& context) {
    if (!context.window) return nullptr;
    auto gate = std::make_shared<DropGate>();
    std::string const host = local_host_name();
    hobrel::RepaintHandle const repaint = context.repaint;
    hobrel::DropHandlers handlers;
    handlers.hover = [host, repaint](std::span<DropFormat const> formats, std::span<std::string const> offered) {
        jobs::DroppedPayload const payload = jobs::read_drop_payload(formats, host);
        bool const has_payload = !payload.urls.empty() || !payload.paths.empty();
        if (has_payload) {
            jobs::set_drop_hover(payload);
            repaint.request_repaint();
            return true;
        }
        // Some sources only hand their data over at the drop.
        return formats.empty() && offers_files_or_links(offered);
    };
    handlers.leave = [repaint] {
        jobs::clear_drop_hover();
        repaint.request_repaint();
    };
    handlers.drop = [host, repaint, gate](std::span<DropFormat const> formats) {
        jobs::DroppedPayload payload = jobs::read_drop_payload(formats, host);
        if (payload.urls.empty() && payload.paths.empty()) return false;
        if (!gate->let_in(std::move(payload))) return false;
        repaint.request_repaint();
        return true;
    };
    hobrel::register_native_drop(context.window, std::move(handlers));
    return gate;
}

}  // namespace app
