#include "desktop/src/platform/main_loop/main_loop.hpp"

#include <glib.h>

namespace vantoria_desktop::platform::main_loop {

struct WakeSource::State {
    Handler handler;
    GSource* source = nullptr;
};

namespace {

struct Source {
    GSource base;
    WakeSource::State* state;
};

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    // Clearing the ready time before the handler runs: a wake that races with the handler's last
    // look at its work sets it again, so no wake-up is lost.
    g_source_set_ready_time(source, -1);
    reinterpret_cast<Source*>(source)->state->handler();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs source_funcs = {nullptr, nullptr, dispatch, nullptr, nullptr, nullptr};

}  // namespace

WakeSource::WakeSource(Handler handler, GMainContext* context) : state_(std::make_unique<State>()) {
    state_->handler = std::move(handler);
    GSource* source = g_source_new(&source_funcs, sizeof(Source));
    reinterpret_cast<Source*>(source)->state = state_.get();
    g_source_set_ready_time(source, -1);
    g_source_attach(source, context);
    state_->source = source;
}

WakeSource::~WakeSource() {
    g_source_destroy(state_->source);
    g_source_unref(state_->source);
}

WakeSource::Wake WakeSource::waker() const {
    // Each waker holds its own reference to the source, so a wake after the loop is gone is
    // harmless (setting the ready time of a destroyed source does nothing).
    std::shared_ptr<GSource> source(g_source_ref(state_->source), g_source_unref);
    return [source] { g_source_set_ready_time(source.get(), 0); };
}

}  // namespace vantoria_desktop::platform::main_loop
