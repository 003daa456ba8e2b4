#pragma once

#include "browser/InlineImageView.h"
#include "conversation/Model.h"

#include <QWidget>
#include <QTextEdit>

#include <functional>
#include <vector>

namespace quorral::app::browser {

class CodeBlockView;
class DisclosureGroup;
class RoundedPanel;

// One message: a bubble on the user's (trailing) or the assistant's (leading) side, at
// most 600 wide with 40 free on the other side, its time under it, and its blocks in order.
class MessageBubbleView : public QWidget {
    Q_OBJECT
public:
    struct Services {
        std::function<void(const QString &)> copyText;
        InlineImageView::Services images;
    };
    static constexpr int maximumColumnWidth = 600;

    MessageBubbleView(const conversation::Message &message, const Services &services, QWidget *parent = nullptr);

    conversation::MessageRole role() const { return m_role; }
    RoundedPanel &bubble() { return *m_bubble; }
    const std::vector<CodeBlockView *> &codeBlocks() const { return m_codeBlocks; }
    const std::vector<DisclosureGroup *> &disclosures() const { return m_disclosures; }
    const std::vector<InlineImageView *> &images() const { return m_images; }
    // The rendered prose blocks, in order.
    const std::vector<QTextEdit *> &proseViews() const { return m_prose; }
    void copyMessage();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    conversation::MessageRole m_role;
    QString m_copyText;
    std::function<void(const QString &)> m_copy;
    RoundedPanel *m_bubble = nullptr;
    std::vector<CodeBlockView *> m_codeBlocks;
    std::vector<DisclosureGroup *> m_disclosures;
    std::vector<InlineImageView *> m_images;
    std::vector<QTextEdit *> m_prose;
};

} // namespace quorral::app::browser
