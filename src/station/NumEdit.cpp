/*
 * Keeps a number as the text of a line edit and converts both ways in the default locale. The text
 * is the state: reading parses it, writing formats it again, and the format setters pass the
 * current value through both. Focus changes and key presses are relayed to the owner.
 */
#include "NumEdit.h"

#include <QDoubleValidator>
#include <QKeyEvent>
#include <QLocale>
#include <cmath>

TNumEdit::TNumEdit(QWidget *parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *v = new QDoubleValidator(this);
    v->setNotation(QDoubleValidator::StandardNotation);
    v->setDecimals(m_decimais);
    setValidator(v);
    setText(formatar(0));
}

void TNumEdit::setDecimais(int decimais)
{
    // Read before m_decimais changes, since Value() rounds with it: 1.234 shown with 3 decimals
    // becomes 1.23 when 2 are set.
    const double atual = Value();
    m_decimais = qMax(0, decimais);
    if (auto *v = qobject_cast<QDoubleValidator *>(const_cast<QValidator *>(validator())))
        v->setDecimals(m_decimais);
    setValue(atual);
}

void TNumEdit::setSeparadorMilhar(bool usar)
{
    const double atual = Value();
    m_separadorMilhar = usar;
    setValue(atual);
}

QString TNumEdit::formatar(double valor) const
{
    QLocale local;
    local.setNumberOptions(m_separadorMilhar ? QLocale::DefaultNumberOptions : QLocale::OmitGroupSeparator);
    return local.toString(valor, 'f', m_decimais);
}

double TNumEdit::Value() const
{
    QString t = text().trimmed();
    if (t.isEmpty())
        return 0;
    const QLocale local;
    t.remove(local.groupSeparator());
    bool ok = false;
    double v = local.toDouble(t, &ok);
    if (!ok)
        v = QLocale::c().toDouble(t, &ok);
    if (!ok)
        return 0;
    // the box shows m_decimais places; the value is what it shows
    const double escala = std::pow(10.0, m_decimais);
    // With 2 decimals, 1.239 becomes 123.9, rounds to 124 and returns 1.24.
    return std::round(v * escala) / escala;
}

void TNumEdit::setValue(double valor)
{
    setText(formatar(valor));
}

void TNumEdit::focusInEvent(QFocusEvent *e)
{
    QLineEdit::focusInEvent(e);
    emit Entrou();
}

void TNumEdit::focusOutEvent(QFocusEvent *e)
{
    QLineEdit::focusOutEvent(e);
    emit Saiu();
}

void TNumEdit::keyPressEvent(QKeyEvent *e)
{
    // A handled key stops here: the edit does not type it, and accepting it keeps it from the
    // parent widget.
    if (AoPressionarTecla && AoPressionarTecla(e)) {
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}
