#include "U_ProducaoAutomatizada.h"

QPointer<TF_ProducaoAutomatizada> F_ProducaoAutomatizada;

TF_ProducaoAutomatizada::TF_ProducaoAutomatizada(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("F_ProducaoAutomatizada"));
    setWindowFlags(Qt::Window | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Produção Automática"));
    resize(1137, 568);
}

TF_ProducaoAutomatizada::~TF_ProducaoAutomatizada() = default;
