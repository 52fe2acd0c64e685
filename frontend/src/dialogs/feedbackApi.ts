import { invoke } from '../bridge';

export const feedbackApi = {
  // The site's account stays in the backend.
  submitFeedback: (title: string, content: string, contact: string) =>
    invoke<null>('submit_feedback', { title, content, contact }),
};
