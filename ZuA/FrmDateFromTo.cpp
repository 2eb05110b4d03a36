/*
 * Asks the user for a date range in a modal dialog and writes it back into the caller's two day
 * numbers. Each number is split into a whole day, shown in a picker, and a fraction, kept in a
 * field; the getters add the two together again. GetFilterDateFromTo fills the pickers through
 * SetValues before it runs the dialog, and OKClick accepts only a range that is in order.
 */
#include "ZuA/FrmDateFromTo.h"

#include <QApplication>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "Lum/LumDialogService.h"

namespace {

const QDate C_DateBase(1899, 12, 30);

// Rounds down with floor, so the fraction from TimeOf is never negative: 45000.75 gives 15 March
// 2023 and 0.75 (18:00), and -0.25 gives day -1 and 0.75.
QDate DateOf(double DateTime) { return C_DateBase.addDays(static_cast<qint64>(std::floor(DateTime))); }
double TimeOf(double DateTime) { return DateTime - std::floor(DateTime); }
double DaysOf(const QDate& Date) { return static_cast<double>(C_DateBase.daysTo(Date)); }

QDateEdit* MakePicker(QWidget* Parent, const char* Name) {
  auto* P = new QDateEdit(Parent);
  P->setObjectName(Name);
  P->setCalendarPopup(true);
  P->setDisplayFormat("dd.MM.yyyy");
  // 1 January 1900 is day number 2; setDate moves an earlier date up to it, so a value of 0 is
  // read back as 2.
  P->setMinimumDate(QDate(1900, 1, 1));
  return P;
}

}  // namespace

TFrmDateFromTo::TFrmDateFromTo(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FrmDateFromTo");
  setWindowTitle("Date filter from ... to ...");
  auto* Grid = new QGridLayout;
  LabelFrom = new QLabel("Date from", this);
  LabelFrom->setObjectName("LabelFrom");
  LabelTo = new QLabel("Date to", this);
  LabelTo->setObjectName("LabelTo");
  DTPickFrom = MakePicker(this, "DTPickFrom");
  DTPickTo = MakePicker(this, "DTPickTo");
  LabelFrom->setBuddy(DTPickFrom);
  LabelTo->setBuddy(DTPickTo);
  Grid->addWidget(LabelFrom, 0, 0);
  Grid->addWidget(DTPickFrom, 0, 1);
  Grid->addWidget(LabelTo, 1, 0);
  Grid->addWidget(DTPickTo, 1, 1);

  ButtonOK = new QPushButton("OK", this);
  ButtonOK->setObjectName("ButtonOK");
  ButtonOK->setDefault(true);
  ButtonCancel = new QPushButton("Cancel", this);
  ButtonCancel->setObjectName("ButtonCancel");
  connect(ButtonOK, &QPushButton::clicked, this, [this] { OKClick(); });
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  Buttons->addWidget(ButtonOK);
  Buttons->addWidget(ButtonCancel);

  auto* Main = new QVBoxLayout(this);
  Main->addLayout(Grid);
  Main->addSpacing(6);
  Main->addLayout(Buttons);
  // Measured once the layouts are filled; the zero leaves the height to the hint.
  setFixedSize(sizeHint().expandedTo(QSize(260, 0)));
}

void TFrmDateFromTo::SetValues(double DateFrom, double DateTo) {
  FTimeFrom = TimeOf(DateFrom);
  FTimeTo = TimeOf(DateTo);
  DTPickFrom->setDate(DateOf(DateFrom));
  DTPickTo->setDate(DateOf(DateTo));
}

double TFrmDateFromTo::DateFrom() const { return DaysOf(DTPickFrom->date()) + FTimeFrom; }
double TFrmDateFromTo::DateTo() const { return DaysOf(DTPickTo->date()) + FTimeTo; }

void TFrmDateFromTo::OKClick() {
  // The kept times count too: 45000.75 to 45000.25 is refused, though both pickers show the same
  // day.
  if (DateFrom() > DateTo()) {
    TLumDialogService::MessageDlg("Wrong date entered.", mtError, {mbOK});
    return;
  }
  accept();
}

bool TFrmDateFromTo::GetFilterDateFromTo(double& DateFrom, double& DateTo) {
  TFrmDateFromTo Form(QApplication::activeWindow());
  Form.SetValues(DateFrom, DateTo);
  const bool bConfirmed = Form.exec() == QDialog::Accepted;
  DateFrom = Form.DateFrom();
  DateTo = Form.DateTo();
  return bConfirmed;
}
