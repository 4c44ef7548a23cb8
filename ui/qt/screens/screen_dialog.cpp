/*
 * Builds a window from a screen's list of controls and keeps the two in step. The constructor
 * walks the controls once, picks a place for each by its kind, role, name and neighbours, and
 * records the widget under the control's name. Operator actions go to the screen first, then every
 * widget is refreshed and the dialog accepts if the screen has closed. While the screen is busy
 * with a long step, it reports single controls through the repaint hook, which the dialog installs
 * last and removes in its destructor. The screen must therefore outlive the dialog.
 */
#include "ui/qt/screens/screen_dialog.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QPalette>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace kova::ui::qt {

using wizard::Control;
using wizard::ControlKind;

namespace {

QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string str(const QString& s) { return s.toUtf8().toStdString(); }

// User input is held back while painting, so a click cannot re-enter the screen in the middle of
// the step that asked for the repaint.
void pump() { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// The picture must not be null, which each caller tests first; the bytes are copied into the
// array.
QByteArray bytesOf(const wizard::Picture& p) {
  return QByteArray(reinterpret_cast<const char*>(p->data()), static_cast<qsizetype>(p->size()));
}

}  // namespace

// Every size, so the window manager can choose.
QIcon iconOf(const wizard::Picture& p) {
  QIcon icon;
  if (!p) return icon;
  QByteArray data = bytesOf(p);
  QBuffer buffer(&data);
  QImageReader reader(&buffer);
  // A reader that cannot count its images may return 0 or less, and the max still gives one
  // attempt. With three images, the first is read where the reader stands and a jump precedes the
  // second and third; one that cannot be decoded is skipped.
  for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
    if (i > 0 && !reader.jumpToImage(i)) break;
    QImage image = reader.read();
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

namespace {

// The window's size in device-independent pixels: every text of every screen
// fits in it, and Qt scales it with the fonts at 150 %.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kMargin = 24;

// Any picture control counts as a mark except the one named imgkova, so a new ordinary picture
// would be laid out as a mark unless it is excluded here too.
bool isMark(const Control& c) { return c.kind == ControlKind::Picture && c.name != "imgkova"; }

// A check-list mark without a picture of its own: the toolkit's arrow or tick.
QPixmap markPixmap(const Control& c, QStyle* style) {
  QPixmap pix;
  // Bytes that do not decode leave the pixmap null, and the choice then falls to the standard
  // icons: a tick if the picture's name contains "checkmrk", an arrow if not.
  if (c.pictureBytes) pix.loadFromData(bytesOf(c.pictureBytes));
  if (!pix.isNull()) return pix;
  const bool done = c.picture.find("checkmrk") != std::string::npos;
  return style->standardIcon(done ? QStyle::SP_DialogApplyButton : QStyle::SP_ArrowRight).pixmap(16, 16);
}

QFrame* line(QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Sunken);
  return f;
}

}  // namespace

// When run_on_show is false, started_ begins as true, so showEvent takes the screen's work as
// already begun and does not call shown().
ScreenDialog::ScreenDialog(wizard::Screen& screen, QWidget* parent, bool run_on_show)
    : QDialog(parent), screen_(screen), started_(!run_on_show) {
  setObjectName(q(screen.name()));
  setWindowTitle(q(screen.caption()));
  setModal(true);
  // CustomizeWindowHint drops Qt's default title bar hints, so just the listed ones apply and no
  // maximise button appears.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowIcon(iconOf(screen.icon()));
  setFixedSize(kWidth, kHeight);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // The header band: title in bold, sub-title below it, the icon at the right.
  auto* header = new QWidget(this);
  header->setObjectName("header");
  // Without this the band would not paint the white set in its palette.
  header->setAutoFillBackground(true);
  QPalette pal = header->palette();
  pal.setColor(QPalette::Window, Qt::white);
  header->setPalette(pal);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(kMargin, 12, 12, 12);
  auto* headerTexts = new QVBoxLayout;
  headerTexts->setSpacing(4);
  headerRow->addLayout(headerTexts, 1);
  auto* headerIcon = new QLabel(header);
  headerIcon->setPixmap(windowIcon().pixmap(48, 48));
  headerIcon->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  headerRow->addWidget(headerIcon);
  root->addWidget(header);
  root->addWidget(line(this));

  auto* bodyRow = new QHBoxLayout;
  bodyRow->setContentsMargins(0, 0, 0, 0);
  bodyRow->setSpacing(0);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(kMargin, 14, kMargin, 10);
  body->setSpacing(8);
  root->addLayout(bodyRow, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(12, 10, 12, 10);
  buttons->setSpacing(8);
  buttons->addStretch();

  // These variables carry the layout from one control to the next. A text box, check box, bar or
  // plain label ends the current grid, while buttons and pictures leave it open.
  QGridLayout* grid = nullptr;  // caption and value rows, check-list rows
  QHBoxLayout* row = nullptr;   // a text box and its Explore button; a bar and its percentage
  QLabel* rowLabel = nullptr;   // the check-list label waiting for its marks
  int gridRow = 0, markColumn = 0;
  std::vector<QWidget*> order;  // Tab goes top to bottom, as the controls come
  QPushButton* next = nullptr;
  const std::vector<Control>& cs = screen.controls();
  for (std::size_t i = 0; i < cs.size(); ++i) {
    const Control& c = cs[i];
    const std::string name = c.name;
    QWidget* w = nullptr;
    const bool markFollows = i + 1 < cs.size() && isMark(cs[i + 1]);
    // A label waits for marks just as long as marks keep coming; any other control ends the wait.
    if (!(c.kind == ControlKind::Picture && isMark(c))) rowLabel = nullptr;
    // Only an Explore button and a percentage join the row before them.
    if (!(c.kind == ControlKind::Button && c.text.empty()) && name != "lbporcentaje") row = nullptr;
    switch (c.kind) {
      case ControlKind::Label: {
        auto* l = new QLabel(this);
        l->setWordWrap(true);
        w = l;
        if (c.role == wizard::Role::Title) {
          QFont f = l->font();
          f.setBold(true);
          f.setPointSizeF(f.pointSizeF() * 1.15);
          l->setFont(f);
          l->setParent(header);
          headerTexts->addWidget(l);
        } else if (c.role == wizard::Role::Subtitle) {
          l->setParent(header);
          l->setContentsMargins(12, 0, 0, 0);
          headerTexts->addWidget(l);
        } else if (c.role == wizard::Role::Caption) {
          // Captions that follow one another share a grid, with the caption in column 0 and its
          // value in the stretching column 1.
          if (!grid) {
            grid = new QGridLayout;
            grid->setHorizontalSpacing(12);
            grid->setColumnStretch(1, 1);
            body->addLayout(grid);
            gridRow = 0;
          }
          l->setWordWrap(false);
          grid->addWidget(l, gridRow, 0, Qt::AlignTop);
        } else if (i > 0 && cs[i - 1].role == wizard::Role::Caption && grid) {
          // The label right after a caption is its value. It takes the caption's row and then
          // moves on: caption at row 0 column 0, value at row 0 column 1, next caption at row 1.
          QFont f = l->font();
          f.setBold(true);
          l->setFont(f);
          grid->addWidget(l, gridRow++, 1);
        } else if (markFollows) {
          if (!grid) {
            // In a check list the two narrow columns 0 and 1 hold the marks, and the text takes
            // the stretching column 2.
            grid = new QGridLayout;
            grid->setHorizontalSpacing(6);
            grid->setColumnStretch(2, 1);
            body->addLayout(grid);
            gridRow = 0;
          }
          // The row does not advance yet, because the marks that come next belong beside this
          // label.
          grid->addWidget(l, gridRow, 2);
          rowLabel = l;
          markColumn = 0;
        } else if (name == "lbporcentaje" && row) {
          l->setWordWrap(false);
          l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
          // Room is reserved for a long text so that the bar beside it keeps its width as the
          // percentage grows.
          l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("0000000100 %")));
          row->addWidget(l);
          row = nullptr;
        } else {
          if (grid) body->addSpacing(8);
          grid = nullptr;
          // Two lines are reserved for these labels, so a text that arrives later or wraps does
          // not push the controls below it.
          if (name.rfind("lbestado", 0) == 0) l->setMinimumHeight(l->fontMetrics().lineSpacing() * 2);
          body->addWidget(l);
        }
        break;
      }
      case ControlKind::Picture: {
        auto* l = new QLabel(this);
        w = l;
        if (isMark(c)) {
          l->setPixmap(markPixmap(c, style()));
          l->setFixedSize(18, 18);
          if (grid && rowLabel) {
            // The first mark goes to column 0 and the second to column 1; markColumn is then 2 and
            // the next label starts a new row.
            grid->addWidget(l, gridRow, markColumn++);
            if (markColumn == 2) ++gridRow;
          } else {
            body->addWidget(l);
          }
        } else {
          // The product picture stands at the left of the body, the full height.
          QPixmap pix;
          // The picture joins bodyRow now and the body column is added after the loop, which is
          // what puts the picture on the left.
          if (c.pictureBytes) pix.loadFromData(bytesOf(c.pictureBytes));
          if (!pix.isNull()) l->setPixmap(pix);
          l->setAlignment(Qt::AlignTop);
          l->setContentsMargins(kMargin, 14, 0, 10);
          bodyRow->addWidget(l, 0, Qt::AlignTop);
        }
        break;
      }
      case ControlKind::TextBox: {
        grid = nullptr;
        auto* e = new QLineEdit(this);
        // textEdited fires for typing but not for setText, so a refresh does not come back here as
        // an edit. The name is captured by value because the lambda outlives this pass of the
        // loop.
        QObject::connect(e, &QLineEdit::textEdited, this, [this, name](const QString& t) {
          screen_.edit(name, str(t));
          after();
        });
        w = e;
        row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(w, 1);
        body->addLayout(row);
        break;
      }
      case ControlKind::CheckBox: {
        grid = nullptr;
        auto* b = new QCheckBox(this);
        // clicked is used, not toggled, because refresh calls setChecked and would otherwise
        // report its own change to the screen.
        QObject::connect(b, &QCheckBox::clicked, this, [this, name](bool on) {
          screen_.setChecked(name, on);
          after();
        });
        w = b;
        body->addWidget(w);
        break;
      }
      case ControlKind::ProgressBar: {
        grid = nullptr;
        auto* p = new QProgressBar(this);
        p->setRange(0, 100);
        p->setTextVisible(false);
        w = p;
        row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(p, 1);
        body->addLayout(row);
        break;
      }
      case ControlKind::Button: {
        auto* b = new QPushButton(this);
        // Inside a dialog a push button is auto-default, so one with the focus would take Enter
        // away from the default button.
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, this, [this, name] {
          screen_.click(name);
          after();
        });
        // A button with no text gets the folder icon and sits beside the text box before it, or in
        // the body when there is no open row.
        if (c.text.empty()) {
          b->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
          if (row) row->addWidget(b);
          else body->addWidget(b);
        } else {
          b->setMinimumWidth(96);
          buttons->addWidget(b);
          // The default button is chosen by its text at this moment, not by its name; changing the
          // text means changing this comparison.
          if (c.text == "Siguiente >") next = b;
        }
        w = b;
        break;
      }
    }
    w->setObjectName(q(name));
    // Names serve as keys, so if two controls shared one, the later widget would be the one found
    // and refreshed.
    widgets_[name] = w;
    if (w->focusPolicy() != Qt::NoFocus) order.push_back(w);
  }
  body->addStretch(1);
  bodyRow->addLayout(body, 1);
  root->addWidget(line(this));
  root->addLayout(buttons);
  // Enter is "Siguiente >" wherever the screen has one.
  if (next) next->setDefault(true);
  for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
  // The widgets were built without their texts and states; this first pass fills them in.
  refreshAll();
  // The screen calls this during its own work, when the event loop is not running, so each change
  // is painted at once.
  screen_.setRepaint([this](const Control& c) {
    refresh(c);
    pump();
  });
}

// The hook captures this dialog, and the screen lives on, so it must be emptied before the dialog
// goes.
ScreenDialog::~ScreenDialog() { screen_.setRepaint({}); }

QWidget* ScreenDialog::widgetFor(const std::string& control) const {
  auto it = widgets_.find(control);
  return it == widgets_.end() ? nullptr : it->second;
}

void ScreenDialog::refreshAll() {
  for (const Control& c : screen_.controls()) refresh(c);
}

void ScreenDialog::refresh(const Control& c) {
  QWidget* w = widgetFor(c.name);
  if (!w) return;
  w->setEnabled(c.enabled);
  w->setVisible(c.visible);
  if (!c.tip.empty()) w->setToolTip(q(c.tip));
  switch (c.kind) {
    case ControlKind::Label: {
      auto* l = static_cast<QLabel*>(w);
      l->setText(q(c.text));
      l->setStyleSheet(c.color == wizard::TextColor::Red ? "color: #ff0000;" : "color: #000000;");
      break;
    }
    case ControlKind::TextBox: {
      auto* e = static_cast<QLineEdit*>(w);
      // Each keystroke leads to a refresh, and setText moves the cursor to the end. Writing just
      // on a difference keeps the cursor in place while the operator types in the middle.
      if (str(e->text()) != c.text) e->setText(q(c.text));
      break;
    }
    case ControlKind::CheckBox: {
      auto* b = static_cast<QCheckBox*>(w);
      b->setText(q(c.text));
      b->setChecked(c.checked);
      break;
    }
    case ControlKind::ProgressBar:
      static_cast<QProgressBar*>(w)->setValue(c.value);
      break;
    case ControlKind::Button:
      static_cast<QPushButton*>(w)->setText(q(c.text));
      break;
    case ControlKind::Picture:
      // Pixmaps are set once at construction. Setting a text here would clear the pixmap, since a
      // QLabel holds one or the other.
      break;
  }
}

void ScreenDialog::after() {
  refreshAll();
  if (!screen_.isOpen()) accept();
}

void ScreenDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window can be shown more than once, and the screen's first work must not run again.
  if (started_) return;
  started_ = true;
  // The screen's own work on first showing runs once the window is painted.
  QTimer::singleShot(0, this, [this] {
    screen_.shown();
    after();
  });
}

void ScreenDialog::closeEvent(QCloseEvent* event) {
  if (screen_.isOpen()) screen_.closeBox();
  // closeBox may leave the screen open, for instance if the screen declines to end; the event is
  // then ignored and the window stays.
  if (screen_.isOpen()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void ScreenDialog::reject() {}

}  // namespace kova::ui::qt
