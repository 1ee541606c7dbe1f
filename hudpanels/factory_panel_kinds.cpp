#include "hudpanels/factory_panel_kinds.h"

#include "hc_logging.h"

#include <exception>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.factory");
    return logger;
}

} // namespace

FactoryModalTool::FactoryModalTool(ModalMaker maker, Rebuild rebuild, QObject *parent)
    : OperatorPanel(parent), maker_(std::move(maker)), rebuild_(rebuild)
{
    // Made with the wrapper and kept, unless a fresh one is made at every opening.
    if (rebuild_ == Rebuild::Never && maker_) {
        modal_ = maker_(this);
        ++modals_made_;
    }
}

FactoryModalTool::~FactoryModalTool() = default;

void FactoryModalTool::on_shown()
{
    if (rebuild_ == Rebuild::AtEveryOpening && maker_) {
        if (modal_)
            modal_->deleteLater();
        modal_ = maker_(this);
        ++modals_made_;
        emit modal_changed();
    }
    try {
        before_open();
    } catch (const std::exception &e) {
        log()->error("A factory tool could not take its link: {}", e.what());
    }
    set_modal_open(true);
}

void FactoryModalTool::on_hidden()
{
    set_modal_open(false);
    try {
        after_close();
    } catch (const std::exception &e) {
        log()->error("A factory tool could not give its link back: {}", e.what());
    }
}

void FactoryModalTool::modal_dismissed()
{
    // A popup that closes because the wrapper went is no dismissal by the operator.
    if (!shown() || !modal_open_)
        return;
    emit dismissed();
    // Nobody took the wrapper away (placed by hand): it closes itself.
    if (shown())
        set_shown(false);
}

void FactoryModalTool::set_modal_open(bool open)
{
    if (modal_open_ == open)
        return;
    modal_open_ = open;
    emit modal_open_changed();
}
