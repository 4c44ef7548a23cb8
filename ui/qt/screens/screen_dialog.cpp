#include "ui/qt/screens/screen_dialog.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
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

void pump() { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

QByteArray bytesOf(const wizard::Picture& p) {
  return QByteArray(reinterpret_cast<const char*>(p->data()), static_cast<qsizetype>(p->size()));
}

// Every size an icon file holds, so the window manager can choose.
QIcon iconOf(const wizard::Picture& p) {
  QIcon icon;
  if (!p) return icon;
  QByteArray data = bytesOf(p);
  QBuffer buffer(&data);
  QImageReader reader(&buffer);
  for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
    if (i > 0 && !reader.jumpToImage(i)) break;
    QImage image = reader.read();
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace

ScreenDialog::ScreenDialog(wizard::Screen& screen, QWidget* parent, bool run_on_show)
    : QDialog(parent), screen_(screen), started_(!run_on_show) {
  setObjectName(q(screen.name()));
  setWindowTitle(q(screen.caption()));
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowIcon(iconOf(screen.icon()));
  setMinimumWidth(480);
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  QHBoxLayout* row = nullptr;  // a text box shares its row with the Explore button after it
  for (const Control& c : screen.controls()) {
    QWidget* w = nullptr;
    const std::string name = c.name;
    switch (c.kind) {
      case ControlKind::Label:
        w = new QLabel(this);
        static_cast<QLabel*>(w)->setWordWrap(true);
        layout->addWidget(w);
        row = nullptr;
        break;
      case ControlKind::Picture: {
        auto* l = new QLabel(this);
        QPixmap pix;
        if (c.pictureBytes) pix.loadFromData(bytesOf(c.pictureBytes));
        if (!pix.isNull()) l->setPixmap(pix);
        w = l;
        layout->addWidget(w);
        row = nullptr;
        break;
      }
      case ControlKind::TextBox: {
        auto* e = new QLineEdit(this);
        QObject::connect(e, &QLineEdit::textEdited, this, [this, name](const QString& t) {
          screen_.edit(name, str(t));
          after();
        });
        w = e;
        row = new QHBoxLayout;
        row->addWidget(w);
        layout->addLayout(row);
        break;
      }
      case ControlKind::CheckBox: {
        auto* b = new QCheckBox(this);
        QObject::connect(b, &QCheckBox::clicked, this, [this, name](bool on) {
          screen_.setChecked(name, on);
          after();
        });
        w = b;
        layout->addWidget(w);
        row = nullptr;
        break;
      }
      case ControlKind::ProgressBar: {
        auto* p = new QProgressBar(this);
        p->setRange(0, 100);
        p->setTextVisible(false);
        w = p;
        layout->addWidget(w);
        row = nullptr;
        break;
      }
      case ControlKind::Button: {
        auto* b = new QPushButton(this);
        QObject::connect(b, &QPushButton::clicked, this, [this, name] {
          screen_.click(name);
          after();
        });
        if (c.text.empty()) {
          b->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
          if (row) row->addWidget(b);
          else layout->addWidget(b);
        } else {
          buttons->addWidget(b);
        }
        w = b;
        break;
      }
    }
    w->setObjectName(q(name));
    widgets_[name] = w;
  }
  layout->addLayout(buttons);
  refreshAll();
  screen_.setRepaint([this](const Control& c) {
    refresh(c);
    pump();
  });
}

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
      break;
  }
}

void ScreenDialog::after() {
  refreshAll();
  if (!screen_.isOpen()) accept();
}

void ScreenDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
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
  if (screen_.isOpen()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void ScreenDialog::reject() {}

}  // namespace kova::ui::qt
