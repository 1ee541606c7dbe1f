#pragma once
// The start-up prompts: watchers ("masters") that keep one prompt per watched object (a master
// arm, a master-arm USB adapter, a second-line arm) and prompts that show or hide themselves in
// the help panel's entry stack as their conditions change. Every master and every prompt runs a
// loop with a fixed period under the shell's task rule; what happens to the things they watch (an
// arm removed mid-check, a port unplugged, a board that does not answer) ends or skips a pass and
// never escapes the loop.
#include "HC_Core/async_tools.h"
#include "products/hs_product.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

class StartupPrompt : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY shown_changed)
public:
    // Between two checks of a prompt and two passes of a master; tests shorten it.
    static inline std::chrono::milliseconds PERIOD{1000};

    // `layout`: the prompt's layout file, relative to the program's folder.
    explicit StartupPrompt(QString layout, QObject *parent = nullptr);
    // Ends the loop and leaves the entry stack.
    ~StartupPrompt() override;

    QString layout() const { return layout_; }
    bool shown() const { return shown_; }
    bool ended() const { return ended_; }

    // Into the help panel's entry stack (once) / out of it.
    void show();
    void hide();
    // Checks once at once, then every PERIOD until the prompt ends.
    void start();
    // The loop ends and the prompt leaves the stack: a prompt whose object has gone never stays
    // on screen with a button that would act on nothing.
    void remove_self();
    // The operator (or the master) closed it: the same end.
    Q_INVOKABLE void dismiss() { remove_self(); }

signals:
    void shown_changed();

protected:
    // One check. Implementations hold `this` through a QPointer across every co_await and return
    // when the prompt or its object has gone.
    virtual QCoro::Task<> check() = 0;

private:
    static QCoro::Task<> loop(QPointer<StartupPrompt> self, hc::CancellationToken token);

    QString layout_;
    hc::CancellationToken token_;
    bool shown_ = false;
    bool started_ = false;
    bool ended_ = false;
};

// A watcher's loop: `pass` every PERIOD until the master ends.
class PromptMaster : public QObject {
    Q_OBJECT
public:
    explicit PromptMaster(QObject *parent = nullptr);
    ~PromptMaster() override;
    // The first pass runs at once.
    void start();
    // One pass over the watched objects (public so a test can run one without waiting).
    virtual void pass() = 0;

private:
    static QCoro::Task<> loop(QPointer<PromptMaster> self, hc::CancellationToken token);
    hc::CancellationToken token_;
    bool started_ = false;
};

// A watcher of products: a prompt for each live product it watches; a prompt whose product was
// removed ends (it leaves the stack and its loop stops) and is forgotten. The product's own
// removal is its owner's business and never repeated here.
class ProductPromptMaster : public PromptMaster {
    Q_OBJECT
public:
    using PromptMaster::PromptMaster;
    ~ProductPromptMaster() override;
    void pass() override;
    StartupPrompt *prompt_of(const HSProduct *product) const;
    std::size_t prompt_count() const { return prompts_.size(); }

protected:
    virtual std::vector<HSProduct *> watched() const = 0;
    // A new prompt for the product, child of this master; start() follows.
    virtual StartupPrompt *make_prompt(HSProduct *product) = 0;

private:
    std::vector<std::pair<QPointer<HSProduct>, StartupPrompt *>> prompts_;
};

class MasterArmPromptMaster;
class MADetectionPromptMaster;
class PassiveModePromptMaster;
class FactoryModePromptMaster;

namespace startup_prompts {
// The four masters of the station, made and started in this order: master-arm connection,
// master-arm detection, passive mode, factory mode.
struct Masters {
    Masters();
    ~Masters();
    std::unique_ptr<MasterArmPromptMaster> master_arm_prompts;
    std::unique_ptr<MADetectionPromptMaster> ma_detection_prompts;
    std::unique_ptr<PassiveModePromptMaster> passive_prompts;
    std::unique_ptr<FactoryModePromptMaster> factory_prompts;
};
std::unique_ptr<Masters> start_all();
} // namespace startup_prompts
