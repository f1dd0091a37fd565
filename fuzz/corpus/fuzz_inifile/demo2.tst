[Global]
Name=Натуральные числа. Контрольный тест № 1
Class=5
Quarter=1
Subject=Математика
Topic=Натуральные числа и действия с ними
Book=Учебник «Математика. 5 класс», глава 1. На тест отводится 20 минут, черновиком пользоваться можно.
Aq=10

[Ques1]
Q=gNoV1X1eERTmoBGYwmjPHBuTy8cUXyrM273a8DlNLD8nD/qyp88d2gGaqAwLECK/gmp4hM7ITzg6JDe4Ws4pfYus2Fsi2T4e9Ri9zdDjazUS5JSyRQKF8CPQ
FN=Times New Roman
FS=16
Av=4
Ca=UeQxvlkfE7d9ReNGAzdcp5rX9cadphznbOELYwDL

[Ques2]
Q=y8Iu3E4pPU/mCDkCPSB1lsSQBI7HTPtey74ZPAHjb81BTPSwFEv12/ArfF0ARKSjNIivNVoZXQRc9X9TAHuIyHEGaxYZLlk13ShQc48umMOzkU4NryGUCefMJjxi2bD7PN5D2xTmbkYLsYDoZcZiGPC7C98Kd6gY
FN=Times New Roman
FS=16
Av=5
Ca=Cr6bqJMDhI4NCehiYRH7fOJh3/v2gSIbiSE5TWiZ

[Ques3]
Q=mz8P0ipGyHjG+Qgz60SlnVptI8Be0umcVDsQNPqPw4K46IJEgWr0uORnKaL/qOnsN9azrwnZAJzPLAvHLA3X6t+8EdCWv3wdmbkQTWOn/x2+qWtyJkDaYWysBSe7PCy+YjEMb2cKWFBYV6ttWoq2Vnc4+b7u1WBPudxpqGKdFon/Q54ZdAm8sxQX/4Mf0WwZCvG3OXrG
FN=Times New Roman
FS=16
Av=4
Ca=NfHyd6sSJEtShui2TdXGN2e6LcV3VETmXEdO+CfE

[Ques4]
Q=tLfCQLpwh1A0GKg/Cq9b8MLM5FZq7fqrC453TFHANwxhctAZxYGlggSHfGV6Gybl+LTp0JGiyEK1QxUKMP6sI12eb7JtXAB0+3157ZJ7TBS0Kl7GeZLCxFxJ
FN=Times New Roman
FS=16
Av=4
Ca=Cr6bqJMDhI4NCehiYRH7fOJh3/v2gSIbiSE5TWiZ

[Ques5]
Q=l92Oqd7ACqmu2i4y6F7nCVc1klIs9RyBUyPqyFy3s3JGGWqvZ0448KkCrH39wX3RkMGuQ/lREvHHuoB/fMKQe7l0GKLJt6rvby65ccGcGg0j+8Xc0ge33CvNJazx+YR3zzyXvMe7dqPQ7l7GYpOl2+NCpM8dT2y2ebr38hXdBUm790/LToza/0lurk6t8kI27xcwapcg
FN=Times New Roman
FS=16
Av=5
Ca=lVIvxuzDEYi3Zg7RboaOTd3R4ezB7Mz7pX5MpUhw

[Ques6]
Q=ZXrOgcQASeHMS/BEeGqg/qral3ViDE8oN9L0pidsd/gI7GoSAj3bCNBUSp1xx01QYhdlYPKt9AGjJG8RAMxD0xKWCuliY+QHBkfeym3ptC3ut3A1K3cRQr0k
FN=Times New Roman
FS=16
Av=3
Ca=UeQxvlkfE7d9ReNGAzdcp5rX9cadphznbOELYwDL

[Ques7]
Q=qzx/5Wr/s7QahYMYoybjuMZsu4+ekVdvrtCy8BN4mqWigkxZl4DQFJOcMHiAqlTg6aAmpMeiX6TGstCiTEgNZrUrnQGbPniyIWlbflvqnnDMgMoT8joQDF86
FN=Times New Roman
FS=16
Av=4
Ca=I0Nm/xfkb/oSpbumQiOToCD7AxnBaHo98XcZppQ5

[Ques8]
Q=BuAE8Pqt49b3CBw3ouxLgYdvqogZaXMJK+hzrJ7HDOvcF0ZS9yHmvcKNmVxtwPQYbBLNsv0bUMrqmR/EWNbyoSirTNYdxDQCP6/1N+/oW9M4BbMpZXDIsPlrtROwoBKPCy95O4eIjICqyNrzcw1zqGVzxCwEOxQo
FN=Times New Roman
FS=16
Av=4
Ca=UeQxvlkfE7d9ReNGAzdcp5rX9cadphznbOELYwDL

[Ques9]
Q=G7tbrVaa41a9OPgMwXzRQYXGnm+3OqaGrR+c6oLSCoBTVbtvuFFTeGKaqCNWzhWKgAmHG8YePxAcW6+vH99IpQoRDkEGYBpOBexDd9WgeQev/gMkO9ziFcVGRSjfuPcPFtwsEXSkuwAMlrRTJqAKwhsyuuUngSvl
FN=Times New Roman
FS=16
Av=5
Ca=NfHyd6sSJEtShui2TdXGN2e6LcV3VETmXEdO+CfE

[Ques10]
Q=BAMNel3Ocm7SHuvbTkziPOACe51fpXPlZvcXCNgWFVCx2rxPmeC5mIes8vpuUtkqmjeus6MdDMb7Ku8mqeRsbRDDS8ldKw9BhtJn/dhO8/TpUXSdzgsVLU5P
FN=Times New Roman
FS=16
Av=4
Ca=I0Nm/xfkb/oSpbumQiOToCD7AxnBaHo98XcZppQ5
