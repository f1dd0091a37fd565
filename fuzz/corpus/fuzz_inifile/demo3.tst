[Global]
Name=Орфография и морфология
Class=6
Quarter=2
Subject=Русский язык
Topic=Правописание корней и приставок, части речи
Book=Учебник «Русский язык. 6 класс», повторение изученного в 5 классе. Время на тест — 15 минут.
Aq=8

[Ques1]
Q=hh36VH5PvwbsMeqtucCLsnLy6rK1Xg9pecU2Qke4qRbTDc4Kqi7dFkPsovQ9w5n0zJCbC3HRVMuIXQAmbsYwacJ0RZ3qtn4aH9Yzac9+o1PO7422GwAQFZfBINOPMENGzVp/jMSlGau0wroDQg6uyb2uqN656cDW
FN=Arial
FS=15
Av=4
Ca=Cr6bqJMDhI4NCehiYRH7fOJh3/v2gSIbiSE5TWiZ

[Ques2]
Q=Kkti8MHQsuUamqu7yL5I35rwEIdEF25Vzr403v0ktVC4bV23hwGJlta2vtfOAewjFeTO45WZbM7860+MwcRdAsywhYK1/JDffHsDdXBVJeHIrZECR3zTxHTJKtrMEnLIe3dsBF5x7kNs9EmtCS95x3Nrxrits3OdqfvdKAGqSyblVC+bpryfC5J+lw6xDdG9I9mL67Z0
FN=Arial
FS=15
Av=4
Ca=I0Nm/xfkb/oSpbumQiOToCD7AxnBaHo98XcZppQ5

[Ques3]
Q=GGJDPoHn2o0fUchdMCKxxdztI+u4KDUXzCevGAGiHospDGZOKUg8skHZhNikcW0waQZgvai7+yopyvtFVu199u0RkcQIrIo4+LTCoANY2HMd2d9Ai+4V8VxAnUuY8NS2a4o116FeAlLAx3Gtinsk5M4XH50jnsCX
FN=Arial
FS=15
Av=5
Ca=UeQxvlkfE7d9ReNGAzdcp5rX9cadphznbOELYwDL

[Ques4]
Q=Z3K0UQ22SoOnqvStCzgcKTIodfXF4aChN4bhSQXqm0sS9nYbMStNuDbMLkV1SsDJruno86rdfOJz4M8ryZP6mvEYe34kPSoAqq81pQJkjIGu1wPKkOl7ALT4NTiLX+6gT1hT8gD3j5kbN8T+dQIL4oy1bhdDEX6m
FN=Arial
FS=15
Av=4
Ca=I0Nm/xfkb/oSpbumQiOToCD7AxnBaHo98XcZppQ5

[Ques5]
Q=Lz4dIX6feqx009zz6rVfTebFwTTpW+qdcYv3w1euK3PP2LYQR6d0XRhXY+j7T4iA/tTRUv5kNw4E1Tgjm+eVOn7hTJm/pPOb5HMXkDTOmuohxxZXy4TKoH8rT+kjh3M6tzX1satKVqWuwKBqpefwizYOmFjYIxH1AXkpkX1kPVTBRhpFfWhcJK9Kxniwe/ufaFTPpET5p4s5ELaFJe+qC+BSMKYZHzchSwOGsqZnbmAYLsVu
FN=Arial
FS=15
Av=4
Ca=Cr6bqJMDhI4NCehiYRH7fOJh3/v2gSIbiSE5TWiZ

[Ques6]
Q=Ema754Vt21H/Uj0IsOQbbrnTL4mhXaT+T4OFCB6XQxYUpkpXMuR92wS2huggs5E80N6JtBTghYMUrvT7y4pQ84WDGw5jMLOp2qvSMTbCWU2p9Nunq4jfvPOv
FN=Arial
FS=15
Av=3
Ca=I0Nm/xfkb/oSpbumQiOToCD7AxnBaHo98XcZppQ5

[Ques7]
Q=YleTE9YJaj+ie7iDdeCZC5J58aOjI0a3wAsnSD94XyTkxFFHxu0J4pcF05UMFOGoDhbr4hLJVxyOFgVngsqhKcIhFn3G+/WAfh5HftEmw8YkhN1d7wjNNW1Bp9+REdLGxE1ycNurQ8YcR4HXej18Ty3R1D1Qo2ffSjSbZaStZ90CTCFlgSyCMjXVPuh9rg+0Su65h+7m
FN=Arial
FS=15
Av=4
Ca=NfHyd6sSJEtShui2TdXGN2e6LcV3VETmXEdO+CfE

[Ques8]
Q=GVUtOxTm8qocjUu0nHK449AXQQsCDeU+m6fuKDc0HxQiiYNxrlDJsbxhXyRVdHhBgKDcwCyangj9dn17nnj5Hlk8G/a1QfrBXZeVltAhVaF/ZZD2VMv6Sd9AdZUuPau8Rh1lia6q1Wqai96YY/LG6+nhSVSJ3+/u
FN=Arial
FS=15
Av=5
Ca=NfHyd6sSJEtShui2TdXGN2e6LcV3VETmXEdO+CfE
