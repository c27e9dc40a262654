#pragma once
// The production station screen.

#include <QDialog>
#include <QPointer>

class TF_ProducaoAutomatizada : public QDialog
{
    Q_OBJECT
public:
    explicit TF_ProducaoAutomatizada(QWidget *parent = nullptr);
    ~TF_ProducaoAutomatizada() override;
};

// The module-wide station-form reference (the last form opened).
extern QPointer<TF_ProducaoAutomatizada> F_ProducaoAutomatizada;
