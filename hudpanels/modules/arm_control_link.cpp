/*
 * Holds the current link in a QPointer, so a destroyed one yields the null link; set_current()
 * emits replaced() on the link it displaces.
 */
#include "hudpanels/modules/arm_control_link.h"

#include <QPointer>

namespace {
QPointer<ArmControlLink> &installed()
{
    static QPointer<ArmControlLink> link;
    return link;
}
} // namespace

ArmControlLink &ArmControlLink::current()
{
    static ArmControlLink null_link;
    return installed() ? *installed() : null_link;
}

void ArmControlLink::set_current(ArmControlLink *link)
{
    ArmControlLink &before = current();
    installed() = link;
    if (&current() != &before)
        emit before.replaced();
}
