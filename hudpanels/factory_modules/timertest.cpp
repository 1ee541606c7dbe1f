/*
 * Ties the test to the panel's visibility: products are refreshed before one is taken, and hiding
 * ends the run.
 */
#include "hudpanels/factory_modules/timertest.h"

TimerTestPanel::TimerTestPanel(QObject *parent) : FactoryDockedPanel(parent), test_(new timertest::TimerTest(this))
{
}

void TimerTestPanel::on_shown()
{
    test_->refresh_products();
    if (!test_->product())
        test_->take_first_product();
}

void TimerTestPanel::on_hidden()
{
    test_->set_running(false);
}
