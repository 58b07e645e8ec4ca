/*
 * Builds the home page's three panels and runs amount entry as a small state machine: integerPart,
 * firstDecimal and secondDecimal hold the digits, entryMode picks where the next digit goes and
 * deleteState what backspace removes next, while keypad buttons and keyboard keys call the same
 * slots. Each visit (NavigatedToPage) resets the amount, refreshes the notice, asks for a hot post
 * when flagged and asks the reader for its version. GetVersion then either raises the upgrade
 * offer or reports the reader, and terminalIdReceived records an accepted report in the settings
 * so it is not sent again.
 */
#include "ContentWidget.h"

#include "DeploymentConfig.h"
#include "DesktopCalculator.h"
#include "FirmwareReader.h"
#include "JsonCodec.h"
#include "PushButton.h"
#include "QClickLabel.h"
#include "SaleLog.h"
#include "ServerApi.h"
#include "ZVManager.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Wrapped lines get air between them; the space goes below each line, so the
// first line starts at the top of its label, beside its icon.
const QString kLineStart = QStringLiteral("<p style='line-height:150%'>");
const QString kLineEnd = QStringLiteral("</p>");

// A server's plain text as a line of the news panel: shown as text, its line
// breaks kept.
QString newsLine(const QString &prefix, const QString &plain)
{
    // Escaping comes first and the <br> tags are put in after, so markup in the server's text
    // shows as text while its line breaks still break, e.g. "a<b\nc" becomes "a&lt;b<br>c".
    QString body = QString(prefix + plain).toHtmlEscaped();
    body.replace(u'\n', QStringLiteral("<br>"));
    return kLineStart + body + kLineEnd;
}

QLabel *backgroundPanel(const QString &image, int width, int height, QWidget *parent)
{
    auto *panel = new QLabel(parent);
    panel->setFixedSize(width, height);
    panel->setPixmap(QPixmap(image));
    panel->setScaledContents(true);
    return panel;
}

QLabel *icon(const QString &image, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(20, 20);
    label->setPixmap(QPixmap(image));
    label->setScaledContents(true);
    return label;
}

// An icon beside a wrapped text, centred on the text's first line whatever the
// font.
QLayout *newsRow(const QString &image, QLabel *text)
{
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QLabel *mark = icon(image, text->parentWidget());
    // Half the difference between the text's line height and the 20-pixel icon: with a line height
    // of 26 the icon moves down 3 pixels; with 14 the offset is -3 and the text moves down 3
    // instead. Only one of the two margins below is ever non-zero.
    const int offset = (text->fontMetrics().height() - mark->height()) / 2;
    auto *iconColumn = new QVBoxLayout;
    iconColumn->setContentsMargins(0, std::max(offset, 0), 0, 0);
    iconColumn->addWidget(mark);
    // The stretch keeps the icon at the top when the text wraps onto several lines.
    iconColumn->addStretch();
    text->setContentsMargins(0, std::max(-offset, 0), 0, 0);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addLayout(iconColumn);
    row->addWidget(text, 1);
    return row;
}
} // namespace

// hotPostUrl starts as the configured forum address, so the hot post line opens that until a
// server reply replaces it in updateHotpostContent.
ContentWidget::ContentWidget(QWidget *parent, FirmwareReader *reader)
    : PageWidget(parent)
    , m_server(ServerApi::instance())
    , m_reader(reader ? reader : FirmwareReader::instance())
    , hotPostUrl(DeploymentConfig::instance().text(ConfigKey::WebForum))
{
    setFixedSize(800, 457);
    auto *grid = new QGridLayout(this);
    grid->setSpacing(26);
    grid->setContentsMargins(42, 30, 30, 30);
    grid->addWidget(buildAmountPanel(), 0, 0);
    grid->addWidget(buildNewsPanel(), 1, 0);
    grid->addWidget(buildKeypad(), 0, 1, 2, 1);

    connect(m_server, &ServerApi::TerminalIdFinished, this, &ContentWidget::terminalIdReceived);
    connect(m_server, &ServerApi::HotPostFinished, this, &ContentWidget::hotPostDataReceived);
}

QWidget *ContentWidget::buildAmountPanel()
{
    QLabel *panel =
        backgroundPanel(QStringLiteral(":/input_content/moneybackground"), 420, 120, this);
    m_calculatorButton = new QPushButton(panel);
    m_calculatorButton->setFixedSize(28, 28);
    m_calculatorButton->setStyleSheet(
        QStringLiteral("QPushButton{border-image:url(:/input_content/jisuanqi)}"));
    m_calculatorButton->setToolTip(QStringLiteral("计算器"));
    m_calculatorButton->setCursor(Qt::PointingHandCursor);
    m_calculatorButton->setFocusPolicy(Qt::NoFocus);
    connect(m_calculatorButton, &QPushButton::clicked, this,
            &ContentWidget::jisuanqi_button_clicked);

    // This label is the amount display: showAmount and clear_button_clicked overwrite it, and
    // swipe_button_clicked reads the sale amount back from it.
    m_amountLabel = new QLabel(QStringLiteral("0.00"), panel);
    m_amountLabel->setStyleSheet(
        QStringLiteral("QLabel{color:#545759;font-size:56px;font-family:宋体}"));
    m_amountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_amountLabel->setContentsMargins(0, -5, 30, 0);

    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(6, 6, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_calculatorButton, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_amountLabel, 1);
    return panel;
}

QWidget *ContentWidget::buildNewsPanel()
{
    QLabel *panel =
        backgroundPanel(QStringLiteral(":/input_content/newsbackground"), 420, 207, this);
    m_noticeLabel = new QLabel(panel);
    m_noticeLabel->setStyleSheet(QStringLiteral("QLabel{color:#F47321;}"));
    m_noticeLabel->setText(
        newsLine(QStringLiteral("通知："), QStringLiteral("欢迎使用卓维MIRA，祝您生意兴隆！")));

    m_hotPostLabel = new QClickLabel(panel);
    m_hotPostLabel->setStyleSheet(
        QStringLiteral("QLabel{color:#869AA1;}QLabel:hover{color:rgb(64,180,232)}"));
    m_hotPostLabel->setToolTip(QStringLiteral("点击查看详情"));
    m_hotPostLabel->setText(
        newsLine(QStringLiteral("热帖："), QStringLiteral("进入卓维官方论坛，了解更多产品动态")));
    connect(m_hotPostLabel, &QClickLabel::LabelClicked, this, &ContentWidget::openHotPosts);

    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(NewsMargin, NewsMargin, NewsMargin, 8);
    layout->setSpacing(10);
    layout->addLayout(newsRow(QStringLiteral(":/input_content/newsdate"), m_noticeLabel));
    layout->addLayout(newsRow(QStringLiteral(":/input_content/hotposts"), m_hotPostLabel));
    layout->addStretch();
    return panel;
}

QWidget *ContentWidget::buildKeypad()
{
    auto *keypad = new QWidget(this);
    keypad->setFixedSize(300, 366);
    auto *grid = new QGridLayout(keypad);
    grid->setSpacing(12);
    grid->setContentsMargins(0, -7, 0, 0);

    struct Key
    {
        const char *name;
        const char *image;
        void (ContentWidget::*slot)();
        int row;
        int column;
        int columnSpan;
        const char16_t *toolTip; // for keys whose picture is not a digit
    };
    // Rows 0 to 4 of a three-column grid, with the swipe key filling the last two columns of row
    // 4. The name is the key in m_keys that swipeButton and keypadButton look up; an unknown name
    // gives nullptr.
    static const Key keys[] = {
        {"1", "1btn", &ContentWidget::one_button_clicked, 0, 0, 1, nullptr},
        {"2", "2btn", &ContentWidget::two_button_clicked, 0, 1, 1, nullptr},
        {"3", "3btn", &ContentWidget::three_button_clicked, 0, 2, 1, nullptr},
        {"4", "4btn", &ContentWidget::four_button_clicked, 1, 0, 1, nullptr},
        {"5", "5btn", &ContentWidget::five_button_clicked, 1, 1, 1, nullptr},
        {"6", "6btn", &ContentWidget::six_button_clicked, 1, 2, 1, nullptr},
        {"7", "7btn", &ContentWidget::seven_button_clicked, 2, 0, 1, nullptr},
        {"8", "8btn", &ContentWidget::eight_button_clicked, 2, 1, 1, nullptr},
        {"9", "9btn", &ContentWidget::nine_button_clicked, 2, 2, 1, nullptr},
        {"dot", "dotbtn", &ContentWidget::dot_button_clicked, 3, 0, 1, u"小数点"},
        {"0", "0btn", &ContentWidget::zero_button_clicked, 3, 1, 1, nullptr},
        {"cancel", "cancelbtn", &ContentWidget::cancel_button_clicked, 3, 2, 1, u"退格"},
        {"clear", "clearbtn", &ContentWidget::clear_button_clicked, 4, 0, 1, u"清除金额"},
        {"swipe", "swipecardbtn", &ContentWidget::swipe_button_clicked, 4, 1, 2,
         u"刷卡收款（回车键）"},
    };
    for (const Key &key : keys) {
        auto *button = new PushButton(keypad);
        button->setImage(QStringLiteral(":/input_content/") + QLatin1StringView(key.image));
        const QString name = QLatin1StringView(key.name);
        if (key.toolTip) {
            button->setToolTip(QString::fromUtf16(key.toolTip));
            button->setAccessibleName(QString::fromUtf16(key.toolTip));
        }
        // Only the swipe button takes the focus: digits typed on the keyboard
        // reach the page whichever button was clicked last.
        button->setFocusPolicy(name == QLatin1String("swipe") ? Qt::StrongFocus : Qt::NoFocus);
        connect(button, &PushButton::clicked, this, key.slot);
        grid->addWidget(button, key.row, key.column, 1, key.columnSpan);
        m_keys.insert(name, button);
    }
    return keypad;
}

QString ContentWidget::amountText() const
{
    return m_amountLabel->text();
}

QString ContentWidget::noticeText() const
{
    return m_noticeLabel->text();
}

QString ContentWidget::hotPostText() const
{
    return m_hotPostLabel->text();
}

QPushButton *ContentWidget::swipeButton() const
{
    return m_keys.value(QStringLiteral("swipe"));
}

PushButton *ContentWidget::keypadButton(const QString &name) const
{
    return m_keys.value(name);
}

QString ContentWidget::reportedReaderKey(const QString &terminalId)
{
    // The settings key for one terminal id; GetVersion compares its stored value with the id, and
    // terminalIdReceived writes it.
    return terminalId + ZVManager::KeyFirmwareReportSuffix;
}

// ---- keypad -------------------------------------------------------------------

void ContentWidget::showAmount()
{
    // Joins the three parts, e.g. "12", "5" and "0" show as 12.50. integerPart is never empty,
    // because every path that shortens it leaves at least one digit.
    m_amountLabel->setText(integerPart + u'.' + firstDecimal + secondDecimal);
}

void ContentWidget::digitStep(const QString &digit)
{
    // entryMode 1 takes integer digits, 2 the first decimal and 3 the second decimal, while 0
    // ignores digits because both decimals are set. deleteState records which part backspace
    // empties next.
    switch (entryMode) {
    case 1:
        // A lone 0 is replaced, not extended, so typing 0 then 5 gives 5.00 rather than 05.00, and
        // a 0 typed on a lone 0 changes nothing.
        if (integerPart == QLatin1String("0")) {
            integerPart = digit;
        } else {
            // Digits beyond seven integer digits are dropped, but the amount is still redrawn.
            if (integerPart.size() < MaxIntegerDigits)
                integerPart += digit;
            deleteState = 1;
        }
        break;
    case 2:
        firstDecimal = digit;
        deleteState = 2;
        // Typing 1, 2, dot, 5 gives 12.50 with entryMode 3, waiting for the second decimal.
        entryMode = 3;
        break;
    case 3:
        // A zero keeps the second decimal open: 1.20 still takes a 5.
        if (digit != QLatin1String("0")) {
            secondDecimal = digit;
            // From here only backspace or clear reopen entry; the dot does nothing in mode 0.
            entryMode = 0;
        }
        deleteState = 3;
        break;
    default:
        break;
    }
    showAmount();
}

void ContentWidget::dot_button_clicked()
{
    // From any open mode the dot sends the next digit to the first decimal, even after one was
    // typed: 12.5, then dot, then 7 gives 12.70.
    if (entryMode != 0)
        entryMode = 2;
}

void ContentWidget::cancel_button_clicked()
{
    // Backspace empties parts from right to left, one per press: 123.45 becomes 123.40, 123.00,
    // 12.00, 1.00 and then 0.00.
    switch (deleteState) {
    case 0:
        integerPart = QStringLiteral("0");
        break;
    case 1:
        if (integerPart.size() > 1) {
            // Going from two digits to one sets state 0, so the next press turns the last digit
            // into 0.
            if (integerPart.size() == 2)
                deleteState = 0;
            integerPart.chop(1);
        } else {
            integerPart = QStringLiteral("0");
            deleteState = 0;
        }
        // Backspacing into the integer part reopens integer entry, dropping a dot that was pressed
        // but not yet followed by a digit.
        entryMode = 1;
        break;
    case 2:
        firstDecimal = QStringLiteral("0");
        deleteState = 1;
        entryMode = 2;
        break;
    case 3:
        secondDecimal = QStringLiteral("0");
        deleteState = 2;
        entryMode = 3;
        break;
    default:
        break;
    }
    showAmount();
}

void ContentWidget::clear_button_clicked()
{
    // Resets the display and both states to a fresh entry; NavigatedToPage calls this on every
    // visit.
    m_amountLabel->setText(QStringLiteral("0.00"));
    integerPart = QStringLiteral("0");
    firstDecimal = QStringLiteral("0");
    secondDecimal = QStringLiteral("0");
    entryMode = 1;
    deleteState = 1;
}

void ContentWidget::swipe_button_clicked()
{
    if (!ZVManager::miraConnected) {
        emit notify(QStringLiteral("未连接MIRA"));
        return;
    }
    const QString amount = m_amountLabel->text().trimmed();
    if (amount == QLatin1String("0.00")) {
        emit notify(QStringLiteral("未输入有效交易金额"));
        return;
    }
    // Stays disabled until the next NavigatedToPage, so a second click or Enter cannot start the
    // sale twice.
    swipeButton()->setEnabled(false);
    // Removing the dot turns the shown amount into cents: 12.50 becomes "1250".
    ZVManager::txamt = QString(amount).remove(u'.');
    ZVManager::tradeType = 0;
    emit signalNavigateToPage(5);
}

void ContentWidget::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        // Qt::Key_0 to Qt::Key_9 are consecutive, so the offset gives the digit character.
        digitStep(QString(QChar(u'0' + (key - Qt::Key_0))));
        return;
    }
    switch (key) {
    case Qt::Key_Period:
        dot_button_clicked();
        return;
    case Qt::Key_Backspace:
        cancel_button_clicked();
        return;
    case Qt::Key_Delete:
        clear_button_clicked();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The button is off while the page hands over to the swipe page.
        if (swipeButton()->isEnabled())
            swipe_button_clicked();
        return;
    default:
        // An ignored key event passes on to the parent widget.
        event->ignore();
        return;
    }
}

// ---- calculator and hot post ------------------------------------------------------

void ContentWidget::jisuanqi_button_clicked()
{
    const DeploymentConfig &config = DeploymentConfig::instance();
    QString configured = config.text(ConfigKey::Calculator);
    // A value containing a slash is taken as a path and read through config.path; any other value
    // goes to DesktopCalculator::start as it is.
    if (configured.contains(u'/'))
        configured = config.path(ConfigKey::Calculator);
    DesktopCalculator::start(configured);
}

void ContentWidget::openHotPosts()
{
    // The address comes from the server: only web addresses are opened.
    ZVManager::openWithShell(hotPostUrl);
}

void ContentWidget::hotPostDataReceived(bool ok, const QString &text)
{
    // A failed request, a respcd other than "0000" or an empty record list leaves the current hot
    // post unchanged.
    if (!ok)
        return;
    const QVariantMap reply = JsonCodec::parse(text).toMap();
    if (reply.value(QStringLiteral("respcd")).toString() != QLatin1String("0000"))
        return;
    const QVariantList records =
        reply.value(QStringLiteral("data")).toMap().value(QStringLiteral("records")).toList();
    if (records.isEmpty())
        return;
    // Only the last record is shown.
    const QVariantMap last = records.last().toMap();
    updateHotpostContent(last.value(QStringLiteral("title")).toString(),
                         last.value(QStringLiteral("url")).toString());
}

void ContentWidget::updateHotpostContent(const QString &postContent, const QString &postUrl)
{
    hotPostUrl = postUrl;
    // The title is the server's plain text, shown as such inside the line's markup.
    m_hotPostLabel->setText(newsLine(QStringLiteral("热帖："), postContent));
}

// ---- entry, reader version and reader report -----------------------------------------

void ContentWidget::NavigatedToPage()
{
    // The notice is refreshed from ZVManager::noticeText on every visit.
    m_noticeLabel->setText(newsLine(QStringLiteral("通知："), ZVManager::noticeText));
    if (ZVManager::hotPostDirty) {
        m_server->HotPostRequest();
        // The flag is cleared as soon as the request is sent, so a failed request is not repeated
        // on the next visit.
        ZVManager::hotPostDirty = false;
    }
    if (ZVManager::miraConnected && !ZVManager::serialReader) {
        // Dropping the old connection before making a new one keeps GetVersion to one call per
        // answer, even after a second visit before the reader answers.
        disconnect(m_versionReady);
        m_versionReady =
            connect(m_reader, &FirmwareReader::VersionReady, this, &ContentWidget::GetVersion);
        m_reader->Command0A01();
    }
    clear_button_clicked();
    swipeButton()->setEnabled(true);
    swipeButton()->setFocus();
}

void ContentWidget::GetVersion(const QByteArray &version, bool result)
{
    // Disconnected first, so this slot handles a single answer per request.
    disconnect(m_versionReady);
    if (!result)
        return;
    const QString text = QString::fromLatin1(version);
    QDate built;
    // A version text that cannot be understood only logs: there is no upgrade offer and no report.
    if (!ZVManager::firmwareBuildDate(text, &built)) {
        qCWarning(lcSale) << "reader version not understood:" << text;
        return;
    }
    // A text that makes no date counts as old firmware.
    if (!built.isValid() || ZVManager::isOlderThanMinFirmware(built)) {
        emit showUpgrade();
        return;
    }
    const QString terminalId = ZVManager::terminalId;
    // Reported once per terminal id: the stored value equals the id only after terminalIdReceived
    // saw the server accept it. m_reportedTerminalId keeps the id the request was sent for.
    if (ZVManager::readSetting(reportedReaderKey(terminalId)) != terminalId) {
        m_reportedTerminalId = terminalId;
        m_server->TerminalIdRequest(text);
    }
}

void ContentWidget::terminalIdReceived(bool ok, const QString &text)
{
    // Replies are ignored until GetVersion has sent a report, since m_reportedTerminalId is null
    // before that.
    if (!ok || m_reportedTerminalId.isNull())
        return;
    const QVariantMap reply = JsonCodec::parse(text).toMap();
    // Only a ret of "OK" marks the report as done; otherwise the next visit reports again.
    if (reply.value(QStringLiteral("ret")).toString() != QLatin1String("OK"))
        return;
    // The reader that was reported, even when another one was plugged in since.
    ZVManager::writeSetting(reportedReaderKey(m_reportedTerminalId), m_reportedTerminalId);
}
