/*
 * Builds a scrolling sidebar of flat push buttons in three sections and mirrors the model's
 * filters on their icons. Source and time rows are made once and kept in maps keyed by their enum.
 * Their clicks call toggleSource or setTimeFilter on the model, whose filtersChanged signal
 * repaints every row's check or radio icon through updateChecks. Project rows are thrown away and
 * rebuilt from the model's projects on each projectsChanged, labelled through projectLabels and
 * followed by the project's count.
 */
#include "browser/SidebarView.h"

#include "browser/BrowserStyle.h"
#include "browser/BrowserTexts.h"

#include <QHBoxLayout>
#include <QLabel>

namespace quorral::app::browser {

using namespace conversation;

namespace {

// An 11-pixel grey heading with 10 px above it, 2 px below it and an 8 px indent.
QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style::secondary());
    label->setPalette(palette);
    label->setContentsMargins(8, 10, 0, 2);
    return label;
}

} // namespace

SidebarView::SidebarView(ConversationBrowserModel &model, QWidget *parent) : QScrollArea(parent), m_model(model)
{
    setObjectName(QStringLiteral("sidebar"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(this);
    // One sheet for every row, projects included, rather than one per row.
    content->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 6px; border: none; }"
                                          "QPushButton:hover { background: rgba(128, 128, 128, 30); border-radius: 5px; }"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(6, 4, 6, 8);
    layout->setSpacing(0);

    // Source rows are created in allConversationSources order, and their buttons are stored for
    // updateChecks.
    layout->addWidget(sectionTitle(QStringLiteral("工具来源"), content));
    for (const auto source : allConversationSources) {
        auto *button = row(QString::fromUtf8(displayName(source).data(), static_cast<qsizetype>(displayName(source).size())),
                           content);
        // Only supported sources get a click handler; the others keep a button that does nothing
        // but still shows its check state.
        if (ConversationBrowserModel::isSupported(source)) {
            connect(button, &QPushButton::clicked, this, [this, source] { m_model.toggleSource(source); });
        } else {
            // The tag follows the name: the row's icon, padding and text come before it.
            auto *rowLayout = new QHBoxLayout(button);
            // The left margin adds the 6 px padding, the 16 px icon, an 8 px gap and the text's
            // advance, so for text 60 px wide the tag starts 90 px in.
            rowLayout->setContentsMargins(
                6 + button->iconSize().width() + 8 + button->fontMetrics().horizontalAdvance(button->text()), 0, 8, 0);
            auto *tag = new QLabel(QStringLiteral("V2"), button);
            QFont font = tag->font();
            font.setPixelSize(9);
            tag->setFont(font);
            QPalette palette = tag->palette();
            palette.setColor(QPalette::WindowText, style::secondary());
            tag->setPalette(palette);
            rowLayout->addWidget(tag);
            rowLayout->addStretch();
        }
        m_sources[source] = button;
        layout->addWidget(button);
    }

    layout->addWidget(sectionTitle(QStringLiteral("时间范围"), content));
    for (const auto filter : allTimeFilters) {
        auto *button = row(QString::fromUtf8(displayName(filter).data(), static_cast<qsizetype>(displayName(filter).size())),
                           content);
        connect(button, &QPushButton::clicked, this, [this, filter] { m_model.setTimeFilter(filter); });
        m_times[filter] = button;
        layout->addWidget(button);
    }

    layout->addWidget(sectionTitle(QStringLiteral("项目"), content));
    // A separate layout holds only the project rows, so rebuilding them leaves the stretch below
    // in place.
    m_projectLayout = new QVBoxLayout();
    m_projectLayout->setSpacing(0);
    layout->addLayout(m_projectLayout);
    layout->addStretch();
    setWidget(content);

    // Both handlers also run once right away, so the rows start out matching the model.
    connect(&m_model, &ConversationBrowserModel::filtersChanged, this, &SidebarView::updateChecks);
    connect(&m_model, &ConversationBrowserModel::projectsChanged, this, &SidebarView::rebuildProjects);
    updateChecks();
    rebuildProjects();
}

QPushButton *SidebarView::row(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(16, 16));
    return button;
}

void SidebarView::updateChecks()
{
    for (const auto &[source, button] : m_sources) {
        // Unsupported sources draw the same box at 40% of the secondary colour, so they read as
        // inactive.
        if (ConversationBrowserModel::isSupported(source))
            button->setIcon(style::symbol(m_model.isSourceSelected(source) ? style::Symbol::checkedBox
                                                                           : style::Symbol::emptyBox,
                                          style::accent()));
        else
            button->setIcon(style::symbol(m_model.isSourceSelected(source) ? style::Symbol::checkedBox
                                                                           : style::Symbol::emptyBox,
                                          style::withAlpha(style::secondary(), 0.4)));
    }
    for (const auto &[filter, button] : m_times)
        button->setIcon(style::symbol(m_model.timeFilter() == filter ? style::Symbol::radioOn : style::Symbol::radioOff,
                                      style::accent()));
}

void SidebarView::rebuildProjects()
{
    // Deleting a button also takes it out of the layout; the other rows of the content widget
    // stay.
    for (auto *button : m_projectButtons)
        delete button;
    m_projectButtons.clear();
    auto *content = widget();
    std::vector<std::string> cwds;
    for (const auto &project : m_model.projects())
        cwds.push_back(project.cwd);
    // Labels are looked up by the same index as projects, so projectLabels must return one label
    // per cwd, in order.
    const QStringList names = projectLabels(cwds);
    for (std::size_t i = 0; i < m_model.projects().size(); ++i) {
        const auto &project = m_model.projects()[i];
        // The label, two spaces, then the count, e.g. "api  12".
        auto *button = row(names[static_cast<qsizetype>(i)] + QStringLiteral("  ") + QString::number(project.count), content);
        button->setToolTip(QString::fromStdString(project.cwd));
        button->setIcon(style::symbol(m_model.selectedProjects().contains(project.cwd) ? style::Symbol::checkedBox
                                                                                       : style::Symbol::emptyBox,
                                      style::accent()));
        // The cwd is copied into the lambda, since the project reference does not outlive the next
        // rebuild.
        const std::string cwd = project.cwd;
        // Queued: the click rebuilds these rows, the clicked one among them.
        connect(button, &QPushButton::clicked, this, [this, cwd] { m_model.toggleProject(cwd); }, Qt::QueuedConnection);
        m_projectLayout->addWidget(button);
        m_projectButtons.push_back(button);
    }
}

} // namespace quorral::app::browser
