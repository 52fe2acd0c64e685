import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { NO_REPLY_EMAIL } from '../../src/dialogs/FeedbackDialog';
import { flush } from '../support/host';
import { openFromMenu } from '../support/menu';

describe('feedback dialog', () => {
  it('sends the no-reply address without a contact and clears the form on success', async () => {
    const m = await openFromMenu('反馈', { submit_feedback: () => null });
    fireEvent.change(screen.getByLabelText('标题（可选）'), { target: { value: ' 建议 ' } });
    fireEvent.change(screen.getByLabelText('反馈内容'), { target: { value: '希望支持更多工具' } });
    fireEvent.click(screen.getByRole('button', { name: '提交反馈' }));
    await flush();
    expect(m.called('submit_feedback')).toEqual([
      { title: '建议', content: '希望支持更多工具', contact: NO_REPLY_EMAIL },
    ]);
    expect(screen.getByRole('note')).toHaveTextContent('感谢反馈！');
    expect(screen.getByLabelText('反馈内容')).toHaveValue('');
  });

  it('needs content, and keeps the text when sending fails', async () => {
    const m = await openFromMenu('反馈', { submit_feedback: () => Promise.reject('网络错误，请检查连接') });
    fireEvent.click(screen.getByRole('button', { name: '提交反馈' }));
    await flush();
    expect(screen.getByRole('note')).toHaveTextContent('请填写反馈内容');
    expect(m.called('submit_feedback')).toEqual([]);
    fireEvent.change(screen.getByLabelText('反馈内容'), { target: { value: '内容' } });
    fireEvent.change(screen.getByLabelText('联系方式（可选）'), { target: { value: 'me@mail.test' } });
    fireEvent.click(screen.getByRole('button', { name: '提交反馈' }));
    await flush();
    expect(m.called('submit_feedback')[0]).toMatchObject({ contact: 'me@mail.test' });
    expect(screen.getByRole('note')).toHaveTextContent('网络错误，请检查连接');
    expect(screen.getByLabelText('反馈内容')).toHaveValue('内容');
  });
});
