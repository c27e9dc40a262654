#pragma once
// TNumEdit: a single-line numeric edit with alignment, a number of decimals, an optional
// thousands separator and a floating-point value. Tells its owner when it gains and loses
// the focus and lets it see keys first.

#include <QLineEdit>
#include <functional>

class TNumEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit TNumEdit(QWidget *parent = nullptr);

    int Decimais() const { return m_decimais; }
    void setDecimais(int decimais);
    bool SeparadorMilhar() const { return m_separadorMilhar; }
    void setSeparadorMilhar(bool usar);

    // The value the text holds (0 when it holds none); setting it reformats the text.
    double Value() const;
    void setValue(double valor);

    // Sees every key before the edit; returns true when it handled the key.
    std::function<bool(QKeyEvent *)> AoPressionarTecla;

signals:
    void Entrou(); // gained the focus
    void Saiu();   // lost the focus

protected:
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    QString formatar(double valor) const;
    int m_decimais = 0;
    bool m_separadorMilhar = false;
};
